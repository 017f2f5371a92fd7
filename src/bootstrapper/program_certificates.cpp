#include "bootstrapper/program_certificates.h"

#include <cstdint>

#include "bootstrapper/elf_section.h"
#include "core/error/thread_error.h"
#include "core/file/file.h"

namespace Bootstrapper {

namespace {

struct CloseOnExit {
    Zelvarn::File::StreamRecord* file;
    ~CloseOnExit() {
        if (file) Zelvarn::File::Close(file);
    }
};

}  // namespace

bool ReadProgramCertificates(CertificateReaderResult& result, const char* path) {
    Zelvarn::File::StreamRecord* stream = nullptr;
    if (!path || !Zelvarn::File::Open(path, Zelvarn::File::kOpenReadExisting, &stream)) {
        result.reason << "Failed to open file for read. file=" << (path ? path : "")
                      << ", error=" << Zelvarn::File::GetThreadError()->osError << "\n";
        return false;
    }
    CloseOnExit closer{stream};
    uint8_t magic[4] = {};
    const bool elf = Zelvarn::File::ReadAtAll(sizeof magic, stream, magic, 0) &&
                     HasElfMagic(magic, sizeof magic);
    if (!elf) {
        closer.file = nullptr;
        Zelvarn::File::Close(stream);
        return ReadPeCertificates(result, path);
    }

    const Zelvarn::File::FileInfo* info = Zelvarn::File::GetStreamInfo(stream);
    const uint64_t fileSize = info ? info->size : 0;
    const ElfByteReader read = [stream](uint64_t offset, uint32_t count, void* buffer) {
        return Zelvarn::File::ReadAtAll(count, stream, buffer, offset);
    };
    uint64_t offset = 0;
    uint64_t size = 0;
    if (!FindElfSection(read, fileSize, kCertificateSectionName, &offset, &size, result.reason))
        return false;
    if (size == 0) {
        result.reason << "File does not contain any certificates\n";
        return false;
    }
    if (offset > UINT32_MAX || size > UINT32_MAX - offset) {
        result.reason << "Certificate section lies outside the file\n";
        return false;
    }
    const auto tableOffset = static_cast<uint32_t>(offset);
    const auto tableSize = static_cast<uint32_t>(size);
    uint32_t consumed = 0;
    while (consumed < tableSize &&
           ReadWinCertificates(stream, result, tableOffset, tableSize, consumed)) {
    }
    return !result.entries.empty();
}

}  // namespace Bootstrapper
