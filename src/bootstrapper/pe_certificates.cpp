/*
 * Walks a PE file from the DOS header to the NT headers and on to the certificate table, copying
 * each entry's data into the result. Each step takes its position from the one before, so the
 * order is fixed, and each position or length read from the file is compared with the file size or
 * the table size before it is used. The first failure appends a reason to the result and ends the
 * reading, while entries already read stay in it.
 */
#include "bootstrapper/pe_certificates.h"

#include <cstring>

#include "core/error/thread_error.h"
#include "core/file/file.h"

namespace Bootstrapper {

namespace {

constexpr uint32_t kDosHeaderSize = 64;
constexpr uint32_t kNtHeaderOffsetField = 60;
// The signature takes 4 bytes, the file header 20 and the 32-bit optional header 224, 248
// together.
constexpr uint32_t kNtHeadersSize = 248;
// Counted from the signature: 24 bytes of signature and file header, 96 of 32-bit optional header
// before the directories, then four directories of 8 bytes, so 24 + 96 + 32 = 152.
constexpr uint32_t kCertificateDirectoryField = 152;
constexpr uint32_t kPeSignature = 0x4550;
constexpr uint32_t kCertificateHeaderSize = 8;

// Assembles a little-endian value byte by byte, so neither the buffer's alignment nor the host's
// byte order matters. The bytes 50 45 00 00 give 0x4550.
uint32_t LoadU32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

uint16_t LoadU16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

// Without stream information the size counts as 0, so any offset other than 0 then lies past the
// end.
uint64_t FileSize(Zelvarn::File::StreamRecord* file) {
    const Zelvarn::File::FileInfo* info = Zelvarn::File::GetStreamInfo(file);
    return info ? info->size : 0;
}

}  // namespace

bool ReadNtHeaderCertificateDirectory(Zelvarn::File::StreamRecord* file, uint32_t ntOffset,
                                      uint32_t* size, uint32_t* offset,
                                      CertificateReaderResult& result) {
    // Reads take their position; a position past the end of the file is where a seek fails.
    if (ntOffset > FileSize(file)) {
        result.reason << "Failed to seek to NT header section\n";
        return false;
    }
    uint8_t headers[kNtHeadersSize];
    if (!Zelvarn::File::ReadAtAll(kNtHeadersSize, file, headers, ntOffset)) {
        result.reason << "Failed to read NT header from file\n";
        return false;
    }
    const uint32_t signature = LoadU32(headers);
    if (signature != kPeSignature) {
        // The stream is set back to decimal because later reasons are appended to the same one.
        result.reason << "Header signature doesn't match expected value (expected: 0x4550, got: "
                      << std::hex << signature << std::dec << ")\n";
        return false;
    }
    *offset = LoadU32(headers + kCertificateDirectoryField);
    *size = LoadU32(headers + kCertificateDirectoryField + 4);
    // Both outputs are already written at this point, so the caller may use them only when the
    // answer is true.
    if (*offset == 0 || *size == 0) {
        result.reason << "File does not contain any certificates\n";
        return false;
    }
    if (*offset > FileSize(file)) {
        result.reason << "Failed to seek to certificate data directory in file\n";
        return false;
    }
    return true;
}

bool ReadWinCertificates(Zelvarn::File::StreamRecord* file, CertificateReaderResult& result,
                         uint32_t tableOffset, uint32_t tableSize, uint32_t& consumed) {
    // The sum is made in 64 bits, as two 32-bit values can exceed 32 bits.
    const uint64_t position = uint64_t{tableOffset} + consumed;
    uint8_t header[kCertificateHeaderSize];
    if (!Zelvarn::File::ReadAtAll(kCertificateHeaderSize, file, header, position)) {
        result.reason << "Failed to read certificate header from file\n";
        return false;
    }
    const uint32_t length = LoadU32(header);
    // The type follows the 4-byte length and a 2-byte revision, which is not kept.
    const uint16_t type = LoadU16(header + 6);
    // A length below the header's own would wrap, and one past the table or the file would
    // have the data buffer sized by a damaged field.
    if (length < kCertificateHeaderSize || length > tableSize - consumed ||
        length > FileSize(file) - position) {
        result.reason << "Certificate data is present, but invalid. Executable contents may have "
                         "been modified after certificates were embedded. "
                      << "offset=" << position
                      << ", expected header size=" << kCertificateHeaderSize
                      << ", parsed header size=" << length << "\n";
        return false;
    }
    CertificateEntry entry;
    entry.offset = static_cast<uint32_t>(position + kCertificateHeaderSize);
    // A length of 520 leaves 512 bytes of data, starting 8 bytes after the entry's position.
    entry.length = length - kCertificateHeaderSize;
    entry.type = type;
    entry.data.resize(entry.length);
    if (entry.length != 0 &&
        !Zelvarn::File::ReadAtAll(entry.length, file, entry.data.data(), entry.offset)) {
        result.reason << "Failed to read certificate data from file at offset " << std::hex
                      << entry.offset << std::dec << "\n";
        return false;
    }
    result.entries.push_back(std::move(entry));
    // Advances only after the entry is stored, so a failed read leaves consumed at the start of
    // the entry that failed.
    consumed += length;
    return true;
}

CertificateFile::~CertificateFile() {
    Close();
}

void CertificateFile::Close() {
    if (stream_) Zelvarn::File::Close(stream_);
    stream_ = nullptr;
}

bool CertificateFile::Open(CertificateReaderResult& result, const char* path) {
    if (!path || !Zelvarn::File::Open(path, Zelvarn::File::kOpenReadExisting, &stream_)) {
        // Cleared so that the destructor does not close a stream that was never opened.
        stream_ = nullptr;
        result.reason << "Failed to open file for read. file=" << (path ? path : "")
                      << ", error=" << Zelvarn::File::GetThreadError()->osError << "\n";
        return false;
    }
    return true;
}

bool ReadPeCertificates(CertificateReaderResult& result, const char* path) {
    CertificateFile file;
    if (!file.Open(result, path)) return false;
    Zelvarn::File::StreamRecord* stream = file.get();

    uint8_t dos[kDosHeaderSize];
    // A file shorter than 64 bytes fails in the read, before the two signature bytes are looked
    // at.
    if (!Zelvarn::File::ReadAtAll(kDosHeaderSize, stream, dos, 0) || dos[0] != 'M' ||
        dos[1] != 'Z') {
        result.reason << "Failed to read DOS header in file\n";
        return false;
    }
    uint32_t tableSize = 0;
    uint32_t tableOffset = 0;
    if (!ReadNtHeaderCertificateDirectory(stream, LoadU32(dos + kNtHeaderOffsetField), &tableSize,
                                          &tableOffset, result))
        return false;
    uint32_t consumed = 0;
    // Each accepted entry is at least 8 bytes long, so consumed grows on every pass and the loop
    // ends.
    while (consumed < tableSize &&
           ReadWinCertificates(stream, result, tableOffset, tableSize, consumed)) {
    }
    // A failure after the first entry still answers true, with the earlier entries kept and the
    // reason filled in.
    return !result.entries.empty();
}

}  // namespace Bootstrapper
