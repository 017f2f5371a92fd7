/*
 * Walks the notes of an ELF note segment in order and copies out the first GNU build id. The
 * offset moves only after each size was compared with the bytes left, so it never passes the end
 * and notes.size() - at cannot wrap.
 */
#include "platform/crash/elf_notes.h"

#include <elf.h>

#include <cstring>

namespace platform::crash {

namespace {

// Rounds up to a multiple of 4: 5 becomes 8, 8 stays 8.
size_t Align4(size_t value) {
    return (value + 3) & ~size_t{3};
}

}  // namespace

size_t FindGnuBuildId(std::span<const uint8_t> notes, std::span<uint8_t> out) {
    size_t at = 0;
    while (notes.size() - at >= sizeof(Elf64_Nhdr)) {
        Elf64_Nhdr header;
        // Copied out because the bytes need not be aligned for the header type.
        std::memcpy(&header, notes.data() + at, sizeof header);
        at += sizeof header;
        size_t nameSize = Align4(header.n_namesz);
        size_t descSize = Align4(header.n_descsz);
        // The sizes come from memory that may be damaged: compare without overflowing.
        if (header.n_namesz > notes.size() || header.n_descsz > notes.size()) return 0;
        if (nameSize > notes.size() - at) return 0;
        const uint8_t* name = notes.data() + at;
        at += nameSize;
        if (header.n_descsz > notes.size() - at) return 0;
        const uint8_t* desc = notes.data() + at;
        // The name size of 4 counts the terminating NUL of "GNU".
        if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 &&
            std::memcmp(name, "GNU", 4) == 0) {
            size_t count = header.n_descsz < out.size() ? header.n_descsz : out.size();
            std::memcpy(out.data(), desc, count);
            return count;
        }
        // A match needs only the unpadded descriptor; moving on to the next note needs its padding
        // too.
        if (descSize > notes.size() - at) return 0;
        at += descSize;
    }
    return 0;
}

}  // namespace platform::crash
