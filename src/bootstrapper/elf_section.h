#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string_view>

// Finding a named section of an ELF file (32 or 64 bits, little-endian) from its section
// header table. Every offset and size read is checked against the file's size first.
namespace Bootstrapper {

// Reads count bytes at offset into buffer; false when they cannot all be read.
using ElfByteReader = std::function<bool(uint64_t offset, uint32_t count, void* buffer)>;

// True when the file starts with the ELF magic.
bool HasElfMagic(const uint8_t* bytes, uint32_t count);

// The file offset and size of the section called name. False, with a reason ending in a line
// feed, when the headers are damaged, the section is missing, or it has no bytes in the file.
bool FindElfSection(const ElfByteReader& read, uint64_t fileSize, std::string_view name,
                    uint64_t* offset, uint64_t* size, std::ostream& reason);

}  // namespace Bootstrapper
