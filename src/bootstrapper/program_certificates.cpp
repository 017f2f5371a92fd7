/*
 * Collects the certificate entries of a program, choosing the route by its first four bytes:
 * without the ELF magic the PE reader takes over, otherwise a named section gives the byte range
 * that is read entry by entry into the caller's result.
 */
#include "bootstrapper/program_certificates.h"

#include <cstdint>

#include "bootstrapper/elf_section.h"
#include "core/file/file.h"

namespace Bootstrapper {

bool ReadProgramCertificates(CertificateReaderResult& result, const char* path) {
    CertificateFile file;
    if (!file.Open(result, path)) return false;
    Zelvarn::File::StreamRecord* stream = file.get();
    uint8_t magic[4] = {};
    if (!Zelvarn::File::ReadAtAll(sizeof magic, stream, magic, 0) ||
        !HasElfMagic(magic, sizeof magic)) {
        // The PE reader opens the path itself, so this stream is closed first. A failed read of
        // the magic comes this way too.
        file.Close();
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
    // Subtracting keeps the check from overflowing: offset 0xFFFFFFF0 leaves room for 15 bytes.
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
    // Entries read before a failing one still count as success.
    return !result.entries.empty();
}

}  // namespace Bootstrapper
