/*
 * Runs RemoveOldLogFiles on temporary folders whose files have chosen ages, then checks both what
 * it logged and what is left on disk. The fixture registers a sink before each test, so the
 * removal statements arrive there as messages, and Removed turns them back into file names in the
 * order they were logged. Create lays out the files and sets their times, which is all that the
 * age and count rules have to go by besides the names. The sink belongs to the registry, so
 * nothing may read it after TearDown. The last test checks IsLogFile alone.
 */
#include "log/log_cleanup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "log/log_file.h"
#include "log/record.h"
#include "log/sink_registry.h"
#include "platform/fs/file_system.h"
#include "support/temp_dir.h"

namespace hlvn::log {
namespace {

// Times here are nanoseconds in 64 bits: a day is 8.64e13, so even the 100-day age below stays far
// from overflow.
constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kHour = 3600 * kSecond;
constexpr int64_t kDay = 24 * kHour;

// The system clock's own tick differs between platforms, so it is converted to nanoseconds, the
// unit of the ages subtracted from it.
int64_t UnixNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Keeps the messages of the statements that reach it.
struct MessageSink : Sink {
    void Write(const Entry& entry) override {
        // Message and level are added under one lock, so the same index in both lists always
        // describes the same statement.
        std::lock_guard<std::mutex> lock(mutex);
        messages.push_back(entry.message);
        levels.push_back(entry.level);
    }
    std::mutex mutex;
    std::vector<std::string> messages;
    std::vector<int> levels;
};

struct File {
    std::string name;
    int64_t age;  // before now; negative for a time in the future
    bool folder = false;
};

// Numbers start at 100 so that they all have three digits and name order equals number order. With
// a positive step a higher number means an older file: 20 files from one hour in steps of one hour
// run from 100 (1 hour old) to 119 (20 hours old).
std::vector<File> Numbered(const std::string& stem, int count, int64_t firstAge, int64_t step) {
    std::vector<File> files;
    for (int i = 0; i < count; ++i)
        files.push_back({stem + std::to_string(100 + i) + ".log", firstAge + i * step});
    return files;
}

std::vector<File> Join(std::vector<File> a, const std::vector<File>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class LogCleanupTest : public ::testing::Test {
  protected:
    void SetUp() override { AddSink(sink); }
    void TearDown() override {
        // Shutdown does nothing unless a test started a file log, so Clear is needed to delete the
        // sink in the other tests. After a real shutdown Clear just finds an empty list.
        Shutdown();
        SinkRegistry::Get().Clear();
    }

    // The ASSERT leaves only this helper when it fails; the calling test goes on with the files
    // made so far.
    void Create(const zvtest::TempDir& dir, const std::vector<File>& files, int64_t now) {
        for (const File& f : files) {
            if (f.folder) {
                std::filesystem::create_directory(dir / f.name);
                zvtest::WriteFile(dir / f.name / "inside", "x");  // cannot be unlinked
            } else {
                zvtest::WriteFile(dir / f.name, "log");
            }
            // The time is set last, because writing a file, or adding one to a folder, would renew
            // it.
            ASSERT_TRUE(platform::fs::RealFileSystem().SetLastWriteTime((dir / f.name).string(),
                                                                        now - f.age))
                << f.name;
        }
    }

    // Gives the names logged since the last call and empties the sink, so that each case sees only
    // its own removals. Every message must be at level 1 and start with the lead; rfind with
    // position 0 looks at the start only.
    std::vector<std::string> Removed() {
        std::vector<std::string> names;
        const std::string lead = "Removing old/extra log file: ";
        for (size_t i = 0; i < sink->messages.size(); ++i) {
            EXPECT_EQ(sink->levels[i], 1);
            EXPECT_EQ(sink->messages[i].rfind(lead, 0), 0u) << sink->messages[i];
            names.push_back(sink->messages[i].substr(lead.size()));
        }
        sink->messages.clear();
        sink->levels.clear();
        return names;
    }

    MessageSink* sink = new MessageSink;  // owned by the registry
};

// Each case names the files that must go, and all others must stay. In the last one, the files of
// 15 and 100 days go by age first; 16 recent ones are then left, one over the limit, so number
// 115, the oldest at 16 hours, goes by count. In the two-prefix case all 16 files count under
// "halvane", which pushes out the oldest; split over two groups, none would have gone.
TEST_F(LogCleanupTest, AgeAndCountRulesTouchOnlyTheirFiles) {
    const std::vector<std::string> kPrefixes = {"halvane-setup", "halvane-launcher"};
    struct Case {
        const char* what;
        std::vector<std::string> prefixes;
        std::vector<File> files;
        std::vector<std::string> removed;  // in the order they go; age-rule ones first, sorted
        bool ordered;                      // false: age-rule removals (listing order)
    } cases[] = {
        {"older than 14 days",
         kPrefixes,
         {{"halvane-setup-20260101T000000.log", 20 * kDay},
          {"halvane-setup-20260108T000000.log", 13 * kDay},
          {"halvane-launcher-old.log", 14 * kDay + kHour},
          {"other.log", 30 * kDay},
          {"halvane-setup.txt", 30 * kDay},
          {"halvane-setup-x.log.bak", 30 * kDay},
          {"xhalvane-setup.log", 30 * kDay}},
         {"halvane-launcher-old.log", "halvane-setup-20260101T000000.log"},
         false},
        {"20 recent files of one prefix: the 5 oldest go, oldest first",
         kPrefixes,
         Join(Numbered("halvane-launcher-", 20, kHour, kHour),
              {{"halvane-setup-a.log", kHour}, {"other.log", kHour}}),
         {"halvane-launcher-119.log", "halvane-launcher-118.log", "halvane-launcher-117.log",
          "halvane-launcher-116.log", "halvane-launcher-115.log"},
         true},
        {"ties in time are broken by name",
         kPrefixes,
         Numbered("halvane-setup-", 17, kDay, 0),
         {"halvane-setup-100.log", "halvane-setup-101.log"},
         true},
        {"13 days old goes only when 15 newer files of its group stay",
         kPrefixes,
         Join(Numbered("halvane-setup-", 15, kHour, kHour),
              {{"halvane-setup-old.log", 13 * kDay}, {"halvane-launcher-old.log", 13 * kDay}}),
         {"halvane-setup-old.log"},
         true},
        {"letter case is ignored in prefix and extension",
         kPrefixes,
         {{"HALVANE-SETUP-X.LOG", 20 * kDay},
          {"Halvane-Launcher-Y.Log", 20 * kDay},
          {"HALVANE-SETUP-Z.TXT", 20 * kDay}},
         {"HALVANE-SETUP-X.LOG", "Halvane-Launcher-Y.Log"},
         false},
        {"a name matching two prefixes belongs to the first only",
         {"halvane", "halvane-setup"},
         Join(Numbered("halvane-setup-", 15, kHour, kHour), {{"halvane-x.log", 16 * kHour}}),
         {"halvane-x.log"},
         true},
        {"a file that cannot be removed stays, the others still go",
         kPrefixes,
         {{"halvane-setup-dir.log", 20 * kDay, true}, {"halvane-setup-file.log", 21 * kDay}},
         {"halvane-setup-dir.log", "halvane-setup-file.log"},
         false},
        {"age and count together",
         kPrefixes,
         Join(Numbered("halvane-setup-", 16, kHour, kHour),
              {{"halvane-setup-a.log", 15 * kDay}, {"halvane-setup-b.log", 100 * kDay}}),
         {"halvane-setup-a.log", "halvane-setup-b.log", "halvane-setup-115.log"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zvtest::TempDir dir;
        // Ages count from this moment, a little before the cleanup reads its own clock. The cases
        // near the limit use 13 days, or 14 days and an hour, so that delay cannot change a
        // result.
        const int64_t now = UnixNow();
        Create(dir, c.files, now);
        RemoveOldLogFiles(dir.str(), c.prefixes);

        std::vector<std::string> removed = Removed();
        // A folder listing has no fixed order, so age-rule removals are compared sorted. Where
        // only the count rule acts, the order is part of the check.
        if (!c.ordered) std::sort(removed.begin(), removed.end());
        std::vector<std::string> expected = c.removed;
        if (!c.ordered) std::sort(expected.begin(), expected.end());
        EXPECT_EQ(removed, expected);

        std::set<std::string> gone(c.removed.begin(), c.removed.end());
        for (const File& f : c.files) {
            // symlink_status looks at the entry itself and does not follow a link.
            bool exists = std::filesystem::exists(std::filesystem::symlink_status(dir / f.name));
            // A folder posing as a log file is expected among the logged names and yet still on
            // disk, so a message alone does not prove that the file is gone.
            bool expectedToStay = !gone.count(f.name) || f.folder;
            EXPECT_EQ(exists, expectedToStay) << f.name;
        }
    }
}

TEST_F(LogCleanupTest, MissingFolderEndsQuietly) {
    zvtest::TempDir dir;
    RemoveOldLogFiles((dir / "missing").string(), {"halvane-setup", "halvane-launcher"});
    // With no prefixes there is no group to clean, and the missing folder must still cause no
    // message.
    RemoveOldLogFiles((dir / "missing").string(), {});
    EXPECT_TRUE(Removed().empty());
}

TEST_F(LogCleanupTest, TheRunningLogIsNeverRemoved) {
    // The clock was set back: 16 earlier runs carry newer times than this run's own file,
    // which is then the oldest of 17 in its group.
    zvtest::TempDir dir;
    // The file gets the name "halvane-setup-" plus a time stamp, so it falls into the group being
    // cleaned. Its sink joins the fixture's sink in the registry.
    const std::string own = StartFileLog(dir.str(), "halvane-setup.log");
    ASSERT_TRUE(std::filesystem::exists(own));
    const int64_t now = UnixNow();
    // Ages run from -16 to -1 hours, so number 100 lies furthest in the future and 115 is the
    // oldest of the sixteen.
    Create(dir, Numbered("halvane-setup-", 16, -16 * kHour, kHour), now);

    RemoveOldLogFiles(dir.str(), {"halvane-setup", "halvane-launcher"});

    EXPECT_TRUE(std::filesystem::exists(own));
    // Of 17 files two are over the limit: the run's own and number 115. The own file is passed
    // over and no newer file goes in its place, so 115 is the only removal.
    EXPECT_EQ(Removed(), std::vector<std::string>{"halvane-setup-115.log"});
    EXPECT_FALSE(std::filesystem::exists(dir / "halvane-setup-115.log"));
    // The entry is dispatched when the statement ends, and the next line expects to read it from
    // the file without a shutdown in between.
    HLVN_LOG(GetMainSource(), 2) << "still logging";
    EXPECT_NE(zvtest::ReadFile(own).find("still logging"), std::string::npos);
}

// The bare name ".log" counts as a log file, while "log" without its dot does not.
TEST(IsLogFile, EndsInDotLogAnyCase) {
    struct Case {
        const char* name;
        bool log;
    } cases[] = {
        {"a.log", true}, {"A.LOG", true}, {".log", true},    {"a.Log", true},
        {"log", false},  {"a.lo", false}, {"a.logx", false}, {"a_log", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsLogFile(c.name), c.log) << c.name;
}

}  // namespace
}  // namespace hlvn::log
