/*
 * Finds a named section by reading the file header, then the section that holds the names, then
 * the table entries in order until one has the wanted name. Two layout tables give the field
 * positions, so the same steps serve both ELF classes. Bytes come only through the caller's
 * reader. The outputs are written only on success, and a failure adds one line to the reason.
 */
#include "bootstrapper/elf_section.h"

#include <cstring>
#include <vector>

namespace Bootstrapper {

namespace {

constexpr uint8_t kElfClass32 = 1;
constexpr uint8_t kElfClass64 = 2;
constexpr uint8_t kElfLittleEndian = 1;
constexpr uint32_t kSectionNoBits = 8;
constexpr uint16_t kExtendedIndex = 0xFFFF;
// Section names longer than this are not names we look for.
constexpr uint32_t kMaxNameRead = 256;

// Goes from the highest byte down, so the host's own byte order does not matter: the bytes 34 12
// with width 2 give 0x1234. The width may be at most 8.
uint64_t Load(const uint8_t* bytes, int width) {
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

// Where the fields sit in the two classes.
struct Layout {
    uint32_t headerSize;
    // Positions in the file header. The table offset is shoffWidth bytes wide; the other three
    // fields take 2 bytes in both classes.
    uint32_t shoff, shoffWidth, shentsize, shnum, shstrndx;
    uint32_t sectionSize;
    // Positions inside one section header. wordWidth applies to offset and size; name, type and
    // link take 4 bytes in both classes.
    uint32_t name, type, offset, size, link, wordWidth;
};

constexpr Layout kLayout32{52, 0x20, 4, 0x2E, 0x30, 0x32, 40, 0, 4, 0x10, 0x14, 0x18, 4};
constexpr Layout kLayout64{64, 0x28, 8, 0x3A, 0x3C, 0x3E, 64, 0, 4, 0x18, 0x20, 0x28, 8};

struct Section {
    uint32_t name = 0;
    uint32_t type = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t link = 0;
};

// Never forms offset + size, which could wrap, and subtracts only once the offset is known to be
// inside. In a file of 100 bytes, offset 90 with size 10 fits and size 11 does not.
bool FitsIn(uint64_t offset, uint64_t size, uint64_t fileSize) {
    return offset <= fileSize && size <= fileSize - offset;
}

}  // namespace

bool HasElfMagic(const uint8_t* bytes, uint32_t count) {
    // The literal is split because "\x7FE" would be read as one longer hex escape.
    return count >= 4 && std::memcmp(bytes, "\x7F" "ELF", 4) == 0;
}

bool FindElfSection(const ElfByteReader& read, uint64_t fileSize, std::string_view name,
                    uint64_t* offset, uint64_t* size, std::ostream& reason) {
    uint8_t header[64] = {};
    // A 32-bit header takes 52 bytes, so a file of 52 to 63 bytes passes here, and one that claims
    // to be 64-bit is refused below.
    const uint32_t want = fileSize < sizeof header ? static_cast<uint32_t>(fileSize) : 64;
    if (want < 52 || !read(0, want, header) || !HasElfMagic(header, want)) {
        reason << "Failed to read ELF header in file\n";
        return false;
    }
    if (header[5] != kElfLittleEndian ||
        (header[4] != kElfClass32 && header[4] != kElfClass64) ||
        (header[4] == kElfClass64 && want < 64)) {
        reason << "Unsupported ELF class or byte order\n";
        return false;
    }
    const Layout& layout = header[4] == kElfClass64 ? kLayout64 : kLayout32;
    const uint64_t tableOffset = Load(header + layout.shoff, layout.shoffWidth);
    const uint32_t entrySize = static_cast<uint32_t>(Load(header + layout.shentsize, 2));
    uint64_t count = Load(header + layout.shnum, 2);
    uint32_t namesIndex = static_cast<uint32_t>(Load(header + layout.shstrndx, 2));
    // Entries may be larger than the known fields but not smaller. This also rules out an entry
    // size of 0, by which the code below divides.
    if (tableOffset == 0 || entrySize < layout.sectionSize) {
        reason << "File does not contain any certificates\n";
        return false;
    }

    auto readSection = [&](uint64_t index, Section* section) {
        // Keeps index * entrySize below the file size, so the product cannot overflow. The sum
        // with a huge table offset can still wrap, which the next check catches.
        if (index >= fileSize / entrySize) return false;
        const uint64_t at = tableOffset + index * entrySize;
        if (at < tableOffset || !FitsIn(at, layout.sectionSize, fileSize)) return false;
        uint8_t bytes[64];
        if (!read(at, layout.sectionSize, bytes)) return false;
        section->name = static_cast<uint32_t>(Load(bytes + layout.name, 4));
        section->type = static_cast<uint32_t>(Load(bytes + layout.type, 4));
        section->offset = Load(bytes + layout.offset, layout.wordWidth);
        section->size = Load(bytes + layout.size, layout.wordWidth);
        section->link = static_cast<uint32_t>(Load(bytes + layout.link, 4));
        return true;
    };

    // Extended numbering keeps the real count and name-table index in the first entry.
    if (count == 0 || namesIndex == kExtendedIndex) {
        Section first;
        if (!readSection(0, &first)) {
            reason << "Failed to read ELF section headers\n";
            return false;
        }
        if (count == 0) count = first.size;
        if (namesIndex == kExtendedIndex) namesIndex = first.link;
    }
    // An extended count can be as large as 64 bits allow, so it is bounded here before the loop
    // relies on it.
    if (count > fileSize / entrySize) {
        reason << "ELF section headers lie past the end of the file\n";
        return false;
    }
    Section names;
    if (namesIndex >= count || !readSection(namesIndex, &names) ||
        names.type == kSectionNoBits || !FitsIn(names.offset, names.size, fileSize)) {
        reason << "Failed to read ELF section names\n";
        return false;
    }

    // One byte more than the name, for the terminator that tells a full match from a longer name
    // with the same start.
    std::vector<char> candidate(name.size() + 1);
    for (uint64_t index = 0; index < count; ++index) {
        Section section;
        if (!readSection(index, &section)) {
            reason << "Failed to read ELF section headers\n";
            return false;
        }
        // The name must fit in the name table with its terminator.
        const uint64_t nameLength = name.size() + 1;
        // The name offset is checked before the subtraction, which would otherwise wrap. With a
        // name table of 20 bytes and ".zvcerts", 9 bytes with its terminator, a name at 11 is read
        // and one at 12 is skipped.
        if (name.size() >= kMaxNameRead || section.name >= names.size ||
            nameLength > names.size - section.name)
            continue;
        // An unreadable name skips only its entry, whereas an unreadable section header ends the
        // search.
        if (!read(names.offset + section.name, static_cast<uint32_t>(nameLength),
                  candidate.data()))
            continue;
        if (candidate[name.size()] != '\0' ||
            std::memcmp(candidate.data(), name.data(), name.size()) != 0)
            continue;
        // The first section with the name decides: if its bytes are not in the file, no later one
        // is tried.
        if (section.type == kSectionNoBits || !FitsIn(section.offset, section.size, fileSize)) {
            reason << "Certificate section lies outside the file\n";
            return false;
        }
        *offset = section.offset;
        *size = section.size;
        return true;
    }
    reason << "File does not contain any certificates\n";
    return false;
}

}  // namespace Bootstrapper
