/*
 * Tests the healing of a streamed archive whose local bytes are damaged. The fixture builds a
 * small version 3 archive in memory, and a test puts it behind a fake streamed file, flips the
 * state it needs, corrupts a place taken from the layout and then opens the archive or loads a
 * member. The outcome is judged by the loaded text, the number of fetches, the captured repair log
 * and the recorded errors. Switches on the file must be set before the step they are meant to
 * affect.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/streamed_file_fake.h"
#include "support/test_data_support.h"
#include "support/trovik_test_support.h"
#include "trovik/repair_log.h"

namespace {

using namespace Zelvarn::Trovik;

std::mutex g_lock;
// Global because the log writer is a plain function pointer and has no way to reach the fixture.
// SetUp empties it, so a test sees just its own lines.
std::vector<std::string> g_lines;

void Capture(const char* line) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_lines.push_back(line);
}

class RepairOnDemand : public zvtest::TrovikTest {
  protected:
    void SetUp() override {
        TrovikTest::SetUp();
        g_lines.clear();
        SetRepairLogWriter(&Capture);
        GetTrovikSettings().repairDisabled = 0;
        zvtest::TvkOptions options;
        options.version = 3;
        options.rawChunkSize = 4096;
        // Build also fills layout_, from which the tests take the positions they damage.
        bytes_ = zvtest::TvkBuilder(options)
                     .AddPlain("a.txt", data_)
                     .AddSectored("b.bin", zvtest::MixedBytes(20000, 2))
                     .Build(&layout_);
        path_ = (temp_ / "streamed.tvk").string();
    }
    // The writer and the switch outlive the fixture, so they are put back here and repair is off
    // again for whatever runs next.
    void TearDown() override {
        TrovikTest::TearDown();
        SetRepairLogWriter(nullptr);
        GetTrovikSettings().repairDisabled = 1;
    }
    // Matches a fragment anywhere in a line, so callers can leave out paths and positions.
    bool Logged(const std::string& text) const {
        for (const std::string& line : g_lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    std::string Lines() const {
        std::string all;
        for (const std::string& line : g_lines) all += line;
        return all;
    }
    // The call's result is dropped: the handle starts at 0, and the tests read 0 as a failed open.
    ArchiveHandle Open() {
        ArchiveHandle archive = 0;
        QFileOpenArchive(path_.c_str(), 0, kOpenLoadTables, &archive);
        return Track(archive);
    }

    const std::string data_ = zvtest::TextBytes(12000, 1);
    std::string bytes_;
    std::string path_;
    zvtest::TvkLayout layout_;
};

TEST_F(RepairOnDemand, TableMd5MismatchHeals) {
    zvtest::FakeStreamedFile file(path_, bytes_);
    file.CorruptLocal(layout_.hashTablePosition + 5);
    const ArchiveHandle archive = Open();
    ASSERT_NE(archive, 0u) << Lines();
    std::string text;
    ASSERT_TRUE(Load(archive, "a.txt", &text));
    EXPECT_TRUE(text == data_);
    EXPECT_GT(file.fetches(), 0);
    for (const char* line : {"Detected Trovik B/H table error: file = ",
                             "Detected bad section: file = ", "Repaired bad section: file = ",
                             "Successfully re-read and verify the bad section: file = "})
        EXPECT_TRUE(Logged(line)) << line << "\n" << Lines();
}

TEST_F(RepairOnDemand, SwitchedOffTheLoadFailsUnlogged) {
    // Has to come after SetUp, which turns repair on, and before Open, which reads the damaged
    // table.
    GetTrovikSettings().repairDisabled = 1;
    zvtest::FakeStreamedFile file(path_, bytes_);
    file.CorruptLocal(layout_.hashTablePosition + 5);
    EXPECT_EQ(Open(), 0u);
    EXPECT_TRUE(g_lines.empty()) << Lines();
    EXPECT_EQ(file.fetches(), 0);
}

TEST_F(RepairOnDemand, ReadOnlyStorageCannotBeRepaired) {
    zvtest::FakeStreamedFile file(path_, bytes_);
    file.SetReadOnly(true);
    file.CorruptLocal(layout_.hashTablePosition + 5);
    EXPECT_EQ(Open(), 0u);
    EXPECT_TRUE(
        Logged("Could not repair because the storage file (\"" + path_ + "\") is readonly.\n"))
        << Lines();
    EXPECT_EQ(file.fetches(), 0);
}

// Each of the three attempts on a damaged chunk asks for a repair, also after one that failed.
TEST_F(RepairOnDemand, ThreeRepairAttemptsOnADamagedChunk) {
    zvtest::FakeStreamedFile file(path_, bytes_);
    // With 4096-byte chunks, offset 6000 lies in chunk 1 (4096 to 8191), hence the 1 and the 4096
    // in the expected messages.
    file.CorruptLocal(layout_.members["a.txt"].dataPosition + 6000);
    const ArchiveHandle archive = Open();
    ASSERT_NE(archive, 0u);
    // Set after the open, so that the refusal hits the member's data and not the opening of the
    // archive.
    file.SetReadOnly(true);
    zvtest::ErrorWatch watch;
    std::string text;
    EXPECT_FALSE(Load(archive, "a.txt", &text));
    for (const char* attempt : {"ValidateBlock fail 1 4096 1 0", "ValidateBlock fail 1 4096 2 0",
                                "ValidateBlock fail 1 4096 3 0"})
        EXPECT_TRUE(watch.Has(1006, attempt)) << attempt << "\n" << watch.Dump();
    EXPECT_FALSE(watch.Has(1006, "ValidateBlock fail 1 4096 4")) << watch.Dump();
}

// Same damage as in the test above, but the storage stays writable, so the load succeeds with the
// right text.
TEST_F(RepairOnDemand, DamagedChunkOfAMemberIsFetchedAgain) {
    zvtest::FakeStreamedFile file(path_, bytes_);
    file.CorruptLocal(layout_.members["a.txt"].dataPosition + 6000);
    const ArchiveHandle archive = Open();
    ASSERT_NE(archive, 0u);
    std::string text;
    ASSERT_TRUE(Load(archive, "a.txt", &text)) << Lines();
    EXPECT_TRUE(text == data_);
    for (const char* line : {"for MD5 block #1, amount = 4096", "Succeeded to mark data",
                             "Succeeded to re-read data", "Succeeded to re-read MD5"})
        EXPECT_TRUE(Logged(line)) << line << "\n" << Lines();
}

}  // namespace
