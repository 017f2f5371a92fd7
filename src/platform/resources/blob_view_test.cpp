/*
 * Checks the reads of BlobView at and around the edges of small buffers: the last offset that
 * fits, the first that does not, and offsets or counts near the top of size_t.
 */
#include "platform/resources/blob_view.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace platform::resources {
namespace {

constexpr size_t kHuge = std::numeric_limits<size_t>::max();

TEST(BlobView, ReadsInsideAndRefusesEverythingElse) {
    const std::vector<uint8_t> bytes = {0x01, 0x02, 0x03, 0x04, 'a', 'b', 0, 'c'};
    const BlobView view(bytes);

    EXPECT_EQ(view.U32(0), 0x04030201u);
    // Bytes 4 to 7 are 0x61, 0x62, 0x00 and 0x63, lowest first; the read ends exactly at the end
    // of the buffer.
    EXPECT_EQ(view.U32(4), 0x63006261u);
    EXPECT_EQ(view.U16(6), 0x6300u);
    EXPECT_EQ(view.CString(4), "ab");
    // Offset 6 is the NUL itself, so the text is empty but present.
    EXPECT_EQ(view.CString(6), "");

    struct Case {
        size_t offset;
        const char* what;
    } const outside[] = {
        {5, "u32 one byte short"},
        {8, "at the end"},
        {kHuge, "offset at the top"},
        {kHuge - 1, "offset that wraps"},
    };
    // With a check by sum, kHuge - 1 + 4 would wrap to 2 and pass as inside.
    for (const Case& c : outside) {
        EXPECT_FALSE(view.U32(c.offset)) << c.what;
    }
    EXPECT_FALSE(view.U16(7));
    EXPECT_FALSE(view.U16(kHuge));
    // The last text has no NUL before the end.
    EXPECT_FALSE(view.CString(7));
    EXPECT_FALSE(view.CString(8));
    EXPECT_FALSE(view.CString(kHuge));
}

TEST(BlobView, BytesAndFromCheckBothEnds) {
    const std::vector<uint8_t> bytes(16, 0xAB);
    const BlobView view(bytes);
    EXPECT_EQ(view.Bytes(0, 16)->size(), 16u);
    EXPECT_EQ(view.Bytes(16, 0)->size(), 0u);
    EXPECT_FALSE(view.Bytes(16, 1));
    EXPECT_FALSE(view.Bytes(1, 16));
    // 8 + kHuge wraps to 7, which is less than 16.
    EXPECT_FALSE(view.Bytes(8, kHuge));
    EXPECT_FALSE(view.Bytes(kHuge, 2));

    auto tail = view.From(12);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->size(), 4u);
    // Offset 0 of the tail is offset 12 of the whole, so four bytes fit there and none beyond.
    EXPECT_EQ(tail->U32(0), 0xABABABABu);
    EXPECT_FALSE(tail->U32(1));
    EXPECT_EQ(view.From(16)->size(), 0u);
    EXPECT_FALSE(view.From(17));
}

TEST(BlobView, EmptyViewAnswersNothing) {
    const BlobView view;
    EXPECT_FALSE(view.U16(0));
    EXPECT_FALSE(view.U32(0));
    EXPECT_FALSE(view.CString(0));
    // Zero bytes at the end is a valid range, even when the end is offset 0.
    EXPECT_TRUE(view.Bytes(0, 0));
}

}  // namespace
}  // namespace platform::resources
