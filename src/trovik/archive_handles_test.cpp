/*
 * Tests how handle values order archives, how slots run out and are reused, what stale handles do,
 * and how the library behaves under threads. The tests open archives built in memory and go
 * through the QFile calls, dropping to GetArchivePtr and ListArchiveHandles where the slot table
 * itself matters. Closing and destroying are treated as separate steps: a close ends use of the
 * handle, while an open member keeps the archive readable until that file is closed too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/error/thread_error.h"
#include "support/test_data_support.h"
#include "support/trovik_test_support.h"
#include "trovik/archive_handles.h"
#include "trovik/memory_file.h"

namespace {

using namespace Zelvarn::Trovik;
using zvtest::ErrorWatch;
using zvtest::TvkBuilder;

class ArchiveHandles : public zvtest::TrovikTest {
  protected:
    // The same bytes sit under a shared name, "x", and under a name unique to the archive. Loading
    // "x" therefore tells by its content which archive answered the search.
    static std::string With(const std::string& value) {
        return TvkBuilder().AddPlain("x", value).AddPlain(value, value).Build();
    }
};

TEST(ArchiveHandleValue, PriorityThenSequenceThenSlot) {
    EXPECT_EQ(MakeArchiveHandle(2, 5, 7), uint64_t{2} << 48 | 5 << 8 | 7);
    // Priority outweighs sequence and slot: 1 << 48 is far above 1000 << 8 | 255 = 256255.
    EXPECT_GT(MakeArchiveHandle(1, 0, 0), MakeArchiveHandle(0, 1000, 255));
    // Sequence outweighs slot: 6 << 8 = 1536 beats 5 << 8 | 255 = 1535, so a newer archive sorts
    // higher even from the lowest slot.
    EXPECT_GT(MakeArchiveHandle(0, 6, 0), MakeArchiveHandle(0, 5, 255));
    // Sequence bits 24-31 go to the high word, sign-extended.
    EXPECT_EQ(MakeArchiveHandle(0, 0x80000001u, 0) >> 32, 0xFF80u);
}

// Sorting handles by plain number must give the search order. The archive with priority 1 answers
// first although a later one was opened; once it is closed, the newer of the two with priority 0
// wins.
TEST_F(ArchiveHandles, SearchOrderIsPriorityThenNewest) {
    const ArchiveHandle low = OpenBytes(With("low"), 0, 0);
    const ArchiveHandle high = OpenBytes(With("high"), 0, 1);
    const ArchiveHandle newer = OpenBytes(With("newer"), 0, 0);
    std::string text;
    ASSERT_TRUE(Load(0, "x", &text));
    EXPECT_EQ(text, "high");
    Close(high);
    ASSERT_TRUE(Load(0, "x", &text));
    EXPECT_EQ(text, "newer");
    // After the given archive: the ones that follow it in search order.
    HQFILERecord* file = nullptr;
    // Handles greater than or equal to the given one are skipped, so starting from the newer
    // archive leaves the older one of the same priority.
    ASSERT_EQ(QFileOpenFileEx(newer, "x", nullptr, kFileAfterArchive, &file, nullptr, -1), 1);
    EXPECT_EQ(QFileGetArchiveHandle(file), low);
    EXPECT_EQ(QFileGetSourceArchiveHandle(file), low);
    QFileCloseFile(file);

    ArchiveHandle handles[kHandleSlotCount];
    EXPECT_EQ(ListArchiveHandles(nullptr), kHandleSlotCount);
    const uint32_t count = ListArchiveHandles(handles);
    // Two archives are still open here. With fewer than two handles the loop below would compare
    // nothing and pass.
    ASSERT_GE(count, 2u);
    for (uint32_t i = 1; i < count; ++i) EXPECT_GT(handles[i - 1], handles[i]);
}

// Fills the whole slot table, so the 256 opens can succeed only if no slot is taken when the test
// starts.
TEST_F(ArchiveHandles, TheTwoHundredFiftySeventhOpenFails) {
    const std::string bytes = With("v");
    std::vector<ArchiveHandle> open;
    for (uint32_t i = 0; i < kHandleSlotCount; ++i) {
        const ArchiveHandle handle = OpenBytes(bytes);
        ASSERT_NE(handle, 0u) << i;
        open.push_back(handle);
    }
    ErrorWatch watch;
    EXPECT_EQ(OpenBytes(bytes, 0, 0, "one-too-many.tvk"), 0u);
    EXPECT_TRUE(watch.Has(2201, "QFileOpenArchive - Out of Archive Handles - one-too-many.tvk"));
    EXPECT_EQ(Zelvarn::File::GetThreadError()->errorCode, 2201u);
    // The others keep working.
    std::string text;
    EXPECT_TRUE(Load(open[100], "x", &text));
    // Closing one archive must give its slot back, which the next open then claims.
    Close(open[5]);
    EXPECT_NE(OpenBytes(bytes), 0u);
}

// Follows one handle through its life: open, closed but held by a member file, then destroyed.
// Each stage fails in its own way.
TEST_F(ArchiveHandles, StaleAndForeignHandles) {
    {
        // Handle 0 means "no archive" and must give null without logging, unlike a stale handle.
        ErrorWatch watch;
        EXPECT_EQ(GetArchivePtr(0, true), nullptr);
        EXPECT_EQ(watch.Dump(), "");
    }
    const ArchiveHandle archive = OpenBytes(With("v"));
    // Closing with a member open: the archive lives on, its handle is stale for a second close.
    HQFILERecord* file = nullptr;
    ASSERT_EQ(QFileOpenFile(archive, "x", 0, &file), 1);
    Close(archive);
    {
        ErrorWatch watch;
        EXPECT_FALSE(QFileCloseArchive(archive));
        EXPECT_TRUE(watch.Has(6, "QFileCloseArchive - Stale Archive Handle - memory.tvk"));
        EXPECT_EQ(Zelvarn::File::GetThreadError()->errorCode, 6u);
    }
    // Closed archives are left out of searches over all archives.
    HQFILERecord* other = nullptr;
    // Handle 0 searches the open archives. This one has been closed, so "x" is not found, although
    // the file opened earlier still reads from it.
    EXPECT_EQ(QFileOpenFile(0, "x", 0, &other), 0);
    std::string text;
    ASSERT_TRUE(ReadRange(file, 0, 10, &text));
    EXPECT_EQ(text, "v");
    // The file held the last reference, so this close destroys the archive and the handle stops
    // resolving.
    EXPECT_TRUE(QFileCloseFile(file));
    // Gone now: the handle no longer reaches anything.
    ErrorWatch watch;
    EXPECT_EQ(GetArchivePtr(archive, true), nullptr);
    EXPECT_TRUE(watch.Has(6, "GetArchivePtr - QFILE_ERROR_INVALID_HANDLE"));
    EXPECT_FALSE(QFileCloseArchive(archive));
    EXPECT_FALSE(QFileExists(archive, "x"));
    // A handle whose slot holds another archive now.
    const ArchiveHandle forged = archive ^ (uint64_t{1} << 20);
    // Bit 20 lies in the sequence part of the handle, so the forged value names the same slot with
    // a sequence that differs by 4096. The slot number alone must not be enough to reach an
    // archive.
    EXPECT_EQ(GetArchivePtr(forged, false), nullptr);
}

// The priority fills the top 16 bits of the handle, so 0xFFFF is the largest that fits and 0x10000
// would be shifted out.
TEST_F(ArchiveHandles, PriorityAboveSixteenBitsIsRefused) {
    ErrorWatch watch;
    EXPECT_EQ(OpenBytes(With("v"), 0, 0x10000), 0u);
    EXPECT_TRUE(watch.Has(87, "QFileOpenArchive - Invalid Priority 65536"));
    EXPECT_NE(OpenBytes(With("v"), 0, 0xFFFF), 0u);
}

TEST_F(ArchiveHandles, DestructionTrace) {
    const std::string trace = (temp_ / "trace.txt").string();
    // The setting is global to the library, so it is set just before the close that should be
    // traced and cleared right after it.
    std::snprintf(GetTrovikSettings().deletionTracePath, kNameBufferSize, "%s", trace.c_str());
    Close(OpenBytes(With("v"), 0, 0, "traced.tvk"));
    GetTrovikSettings().deletionTracePath[0] = '\0';
    const std::string text = zvtest::ReadFile(trace);
    // Searching backwards from position 0 can match only there, which makes this a "starts with"
    // test.
    EXPECT_EQ(text.rfind("Deleting archive 'traced.tvk'\n", 0), 0u) << text;
    EXPECT_NE(text.find("--------------------------\n"), std::string::npos);
    // The call stack between the two.
    EXPECT_GE(std::count(text.begin(), text.end(), '\n'), 3) << text;
}

// Opens, closes and reads from several threads at once, one archive shared by all.
TEST_F(ArchiveHandles, ConcurrentUse) {
    // Eight threads load the shared member 20 times each, and the four even ones also open and
    // close 80 archives of their own, so slots are claimed and freed while lookups run.
    TvkBuilder builder;
    const std::string data = zvtest::TextBytes(50000, 1);
    builder.AddSectored("shared", data);
    const std::string bytes = builder.Build();
    const ArchiveHandle shared = OpenBytes(bytes);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The locals are captured by reference, so the threads must be joined before this function
        // returns. Only t is copied, because the loop changes it.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                std::string text;
                if (!Load(shared, "shared", &text) || text != data) ++failures;
                if (t % 2 == 0) {
                    HQFILERecord* stream =
                        System_Trovik::OpenMemoryFile(bytes.data(), bytes.size(), "t");
                    ArchiveHandle own = 0;
                    if (!QFileOpenArchiveFromStream(stream, "t", 0, 0, &own)) ++failures;
                    // The stream is closed while the archive is still in use. The load that
                    // follows passes only if the archive keeps its own hold on the stream.
                    QFileCloseFile(stream);
                    if (!Load(own, "shared", &text) || text != data) ++failures;
                    if (!QFileCloseArchive(own)) ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
