/*
 * Builds note segments in memory and checks what the build id search makes of them. One test puts
 * near misses ahead of the real note, the other damages a good note in its sizes and its length.
 */
#include "platform/crash/elf_notes.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace platform::crash {
namespace {

// Appends one note with name and descriptor padded to 4 bytes. declaredDesc lets the header lie
// about the descriptor's size; UINT32_MAX stands for the real size.
void AddNote(std::vector<uint8_t>* notes, uint32_t type, const char* name, uint32_t nameSize,
             const std::vector<uint8_t>& desc, uint32_t declaredDesc = UINT32_MAX) {
    Elf64_Nhdr header{nameSize, declaredDesc == UINT32_MAX ? uint32_t(desc.size()) : declaredDesc,
                      type};
    const auto* raw = reinterpret_cast<const uint8_t*>(&header);
    notes->insert(notes->end(), raw, raw + sizeof header);
    notes->insert(notes->end(), name, name + nameSize);
    notes->resize((notes->size() + 3) & ~size_t{3});
    notes->insert(notes->end(), desc.begin(), desc.end());
    notes->resize((notes->size() + 3) & ~size_t{3});
}

TEST(FindGnuBuildId, TakesTheGnuBuildIdNoteOnly) {
    // 17 bytes take 20 in the segment; the result must still be 17, without the padding.
    std::vector<uint8_t> id = {0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    std::vector<uint8_t> notes;
    AddNote(&notes, NT_GNU_ABI_TAG, "GNU", 4, {0, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0});
    // The right type under another name; the note before it has the right name but another type.
    AddNote(&notes, NT_GNU_BUILD_ID, "XYZ", 4, {9, 9, 9, 9});
    AddNote(&notes, NT_GNU_BUILD_ID, "GNU", 4, id);
    uint8_t out[kMaxBuildIdSize];
    ASSERT_EQ(FindGnuBuildId(notes, out), id.size());
    EXPECT_EQ(std::memcmp(out, id.data(), id.size()), 0);

    // A buffer shorter than the id is filled, and the count copied is returned rather than the
    // id's full size.
    uint8_t small[8];
    EXPECT_EQ(FindGnuBuildId(notes, small), 8u);
}

TEST(FindGnuBuildId, MalformedNotesGiveNothing) {
    std::vector<uint8_t> good;
    AddNote(&good, NT_GNU_BUILD_ID, "GNU", 4, {1, 2, 3, 4, 5, 6, 7, 8});
    uint8_t out[kMaxBuildIdSize];

    // The whole note is 12 + 4 + 8 = 24 bytes; without the last 4, only half of the declared
    // descriptor is left.
    std::vector<uint8_t> cut(good.begin(), good.end() - 4);
    EXPECT_EQ(FindGnuBuildId(cut, out), 0u);

    std::vector<uint8_t> huge;
    AddNote(&huge, NT_GNU_BUILD_ID, "GNU", 4, {1, 2, 3, 4}, 0xFFFFFFF0u);
    EXPECT_EQ(FindGnuBuildId(huge, out), 0u);

    std::vector<uint8_t> hugeName = good;
    // Adding 3 for the padding would wrap this size in 32 bits.
    reinterpret_cast<Elf64_Nhdr*>(hugeName.data())->n_namesz = 0xFFFFFFFFu;
    EXPECT_EQ(FindGnuBuildId(hugeName, out), 0u);

    EXPECT_EQ(FindGnuBuildId({}, out), 0u);
    // One byte short of a 12-byte note header.
    std::vector<uint8_t> header(good.begin(), good.begin() + 11);
    EXPECT_EQ(FindGnuBuildId(header, out), 0u);
}

}  // namespace
}  // namespace platform::crash
