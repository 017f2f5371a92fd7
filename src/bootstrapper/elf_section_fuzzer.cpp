// Looks for the certificate section in arbitrary bytes taken as an ELF file: any input gives a
// section inside the bytes or none, never a read outside them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "bootstrapper/elf_section.h"
#include "bootstrapper/program_certificates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Bootstrapper::ElfByteReader read = [data, size](uint64_t offset, uint32_t count,
                                                          void* buffer) {
        if (offset > size || count > size - offset) return false;
        std::memcpy(buffer, data + offset, count);
        return true;
    };
    uint64_t offset = 0;
    uint64_t length = 0;
    std::ostringstream reason;
    if (Bootstrapper::FindElfSection(read, size, Bootstrapper::kCertificateSectionName, &offset,
                                     &length, reason) &&
        (offset > size || length > size - offset))
        std::abort();
    return 0;
}
