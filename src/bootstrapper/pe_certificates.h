#pragma once

#include <cstdint>
#include <sstream>
#include <vector>

#include "core/win32file/file_types.h"

// The attribute certificate table of a PE file (data directory 4), read entry by entry.
namespace Bootstrapper {

struct CertificateEntry {
    uint32_t offset = 0;  // file offset of the entry's data
    uint32_t length = 0;  // dwLength - 8
    uint16_t type = 0;    // wCertificateType
    std::vector<uint8_t> data;
};

struct CertificateReaderResult {
    std::vector<CertificateEntry> entries;
    // Why reading stopped; each reason ends with a line feed.
    std::ostringstream reason;
};

// A file opened for reading certificates, closed when it goes.
class CertificateFile {
  public:
    CertificateFile() = default;
    ~CertificateFile();
    CertificateFile(const CertificateFile&) = delete;
    CertificateFile& operator=(const CertificateFile&) = delete;

    // On failure the reason names the file and the system's error.
    bool Open(CertificateReaderResult& result, const char* path);
    Zelvarn::File::StreamRecord* get() const { return stream_; }
    void Close();

  private:
    Zelvarn::File::StreamRecord* stream_ = nullptr;
};

// Every entry of the file's certificate table; true when at least one entry was read.
bool ReadPeCertificates(CertificateReaderResult& result, const char* path);

// The certificate directory of the NT headers at ntOffset; both values must be non-zero.
bool ReadNtHeaderCertificateDirectory(Zelvarn::File::StreamRecord* file, uint32_t ntOffset,
                                      uint32_t* size, uint32_t* offset,
                                      CertificateReaderResult& result);

// Reads the entry at tableOffset + consumed and adds dwLength to consumed. An entry shorter
// than its own header, or longer than the rest of the table or of the file, is refused.
bool ReadWinCertificates(Zelvarn::File::StreamRecord* file, CertificateReaderResult& result,
                         uint32_t tableOffset, uint32_t tableSize, uint32_t& consumed);

}  // namespace Bootstrapper
