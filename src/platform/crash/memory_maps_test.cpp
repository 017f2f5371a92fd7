/*
 * Tests the map parser first on fixed lines, where each field and each kind of damage is known,
 * and then on the live map of the test process. The live tests use the address of a local variable
 * as a point that must lie in a stack, both on the test's thread and on a second one. Buffers for
 * whole maps come from the heap here, since no signal handler is involved.
 */
#include "platform/crash/memory_maps.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace platform::crash {
namespace {

TEST(ParseMapsLine, ReadsEveryField) {
    MapsRegion r;
    ASSERT_TRUE(ParseMapsLine(
        "7f1c2a400000-7f1c2a428000 r-xp 00028000 08:01 1835011    /usr/lib/libc.so.6", &r));
    EXPECT_EQ(r.start, 0x7f1c2a400000u);
    EXPECT_EQ(r.end, 0x7f1c2a428000u);
    EXPECT_TRUE(r.readable);
    EXPECT_FALSE(r.writable);
    EXPECT_TRUE(r.executable);
    EXPECT_TRUE(r.isPrivate);
    EXPECT_EQ(r.offset, 0x28000u);
    EXPECT_EQ(r.inode, 1835011u);
    EXPECT_EQ(r.path, "/usr/lib/libc.so.6");

    // Without a path the line ends after the inode, and "s" in the fourth place means a shared
    // mapping.
    ASSERT_TRUE(ParseMapsLine("7ffd1000-7ffd2000 rw-s 00000000 00:00 0", &r));
    EXPECT_FALSE(r.isPrivate);
    EXPECT_EQ(r.path, "");
    ASSERT_TRUE(ParseMapsLine("1000-2000 rw-p 00000000 00:00 0  /tmp/with space (deleted)", &r));
    EXPECT_EQ(r.path, "/tmp/with space (deleted)");
}

TEST(ParseMapsLine, RefusesMalformedLines) {
    MapsRegion r;
    // In order: no address, an address that is not hex, an end below its start, no permissions, no
    // offset, a device without a colon, and an inode that is not a number.
    for (const char* line :
         {"", "zz-1000 rw-p 0 00:00 0", "2000-1000 rw-p 0 00:00 0", "1000-2000", "1000-2000 rw-p",
          "1000-2000 rw-p 0 0000 0", "1000-2000 rw-p 0 00:00 x"}) {
        EXPECT_FALSE(ParseMapsLine(line, &r)) << line;
    }
}

TEST(MapsReader, PassesOverBadLinesAndFindsRegions) {
    std::string text =
        "1000-2000 r--p 00000000 00:00 0 /a\n"
        "garbage\n"
        "3000-5000 rw-p 00000000 00:00 0 [stack]\n";
    MapsReader reader(text);
    MapsRegion r;
    ASSERT_TRUE(reader.Next(&r));
    EXPECT_EQ(r.path, "/a");
    ASSERT_TRUE(reader.Next(&r));
    EXPECT_EQ(r.path, "[stack]");
    EXPECT_FALSE(reader.Next(&r));

    // 0x4fff is the last byte of the second region; 0x2000 and 0x5000 are exclusive ends and
    // belong to no region.
    ASSERT_TRUE(FindRegion(text, 0x4fff, &r));
    EXPECT_EQ(r.start, 0x3000u);
    EXPECT_FALSE(FindRegion(text, 0x2000, &r));
    EXPECT_FALSE(FindRegion(text, 0x5000, &r));
}

TEST(ReadSelfMaps, HoldsThisStackAndCutsAtWholeLines) {
    auto buffer = std::make_unique<char[]>(1 << 20);
    size_t length = ReadSelfMaps(buffer.get(), 1 << 20);
    ASSERT_GT(length, 0u);
    std::string_view text(buffer.get(), length);
    int local = 0;
    MapsRegion r;
    ASSERT_TRUE(FindRegion(text, reinterpret_cast<uintptr_t>(&local), &r));
    EXPECT_TRUE(r.readable && r.writable);

    // 512 bytes hold just a few lines, so this read takes the path that cuts. What remains must
    // end in a newline and equal the start of the full text.
    char small[512];
    size_t cut = ReadSelfMaps(small, sizeof small);
    ASSERT_GT(cut, 0u);
    EXPECT_EQ(small[cut - 1], '\n');
    EXPECT_EQ(std::string_view(small, cut), text.substr(0, cut));
}

TEST(FindStackBounds, ThreadStacksIncludingTheirGuardButNotCode) {
    int local = 0;
    uintptr_t top = 0;
    uintptr_t bottom = 0;
    ASSERT_TRUE(FindStackBounds(reinterpret_cast<uintptr_t>(&local), &top, &bottom));
    EXPECT_LT(bottom, reinterpret_cast<uintptr_t>(&local));
    EXPECT_GT(top, reinterpret_cast<uintptr_t>(&local));

    uintptr_t threadTop = 0;
    uintptr_t threadBottom = 0;
    uintptr_t threadLocal = 0;
    bool found = false;
    // The results are captured by reference, and join makes them visible here before they are
    // checked.
    std::thread([&] {
        int inThread = 0;
        threadLocal = reinterpret_cast<uintptr_t>(&inThread);
        found = FindStackBounds(threadLocal, &threadTop, &threadBottom);
    }).join();
    ASSERT_TRUE(found);
    EXPECT_LT(threadBottom, threadLocal);
    EXPECT_GT(threadTop, threadLocal);
    MapsRegion region;
    // This map is read after the thread has ended, so the check relies on the C library keeping
    // the finished thread's stack mapped for reuse.
    auto buffer = std::make_unique<char[]>(1 << 20);
    std::string_view text(buffer.get(), ReadSelfMaps(buffer.get(), 1 << 20));
    // The bottom is the first address of the guard, so its region must be the unreadable one and
    // not the stack itself.
    ASSERT_TRUE(FindRegion(text, threadBottom, &region));
    EXPECT_FALSE(region.readable) << "the guard page below the thread's stack";

    // Code is mapped but not writable, so it fails the permission check; 16 fails because no
    // region holds it.
    EXPECT_FALSE(FindStackBounds(reinterpret_cast<uintptr_t>(&FindStackBounds), &top, &bottom));
    EXPECT_FALSE(FindStackBounds(16, &top, &bottom));
}

}  // namespace
}  // namespace platform::crash
