/*
 * Tests the file logger through real files in a temporary folder, under a fake clock and a fake
 * host name. A test writes lines, moves the clock with Advance, runs a closing pass with Pass, and
 * then compares what is on disk. The logger's state is shared by the whole process, so the fixture
 * shuts it down and resets it around each test. Tests hold Lock while they touch GetState or
 * BuildFileName, and release it before they call Write again.
 */
#include "core/clog/clog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/clog/log_state.h"
#include "core/time/time.h"
#include "platform/system/system_info.h"
#include "support/clock_fake.h"
#include "support/planted_file_support.h"
#include "support/system_info_fake.h"
#include "support/temp_dir.h"

namespace Zelvarn::Log {
namespace {

namespace fs = std::filesystem;

// 2024-03-05 06:07:08.1234567 UTC.
constexpr uint64_t kStart = 133540924281234567;
constexpr uint64_t kSecond = 10'000'000;

const std::string kRule = "#-----------------------------------------------------------\n";
// Has five line ends, which the test with many writers subtracts from its line count. The time
// keeps four decimals and is cut, not rounded: .1234567 shows as .1234.
const std::string kSessionHeader = "\n" + kRule +
                                   "# System started at 2024-03-05 06:07:08.1234\n"
                                   "# system: LOGHOST\n" +
                                   kRule;
const std::string kDayHeader = "\n" + kRule + "# 2024-03-05\n# system: LOGHOST\n" + kRule;

// The fake computer reports this real path, so the program's folder, channel 0's default, is one
// that exists.
std::string ProgramPath() {
    std::string path;
    platform::RealSystemInfo().ExecutablePath(&path);
    return path;
}

class CLogTest : public ::testing::Test {
  protected:
    // The order matters: the old state is shut down before the reset lets the library start again,
    // and the fake clock gets its values before Time starts over on it.
    void SetUp() override {
        Shutdown();
        ResetForTesting();
        clock_.counterAvailable = false;
        clock_.systemTime = kStart;
        clock_.tick = 100'000;
        Time::Shutdown();  // the clock starts over on the fake
    }
    void TearDown() override {
        Shutdown();
        ResetForTesting();
        Time::Shutdown();
    }

    std::string Pattern(const std::string& name) const { return dir_.str() + "/Logs/" + name; }
    std::string Contents(const std::string& name) const {
        return zvtest::ReadFile(dir_ / "Logs" / name);
    }
    // Moves both clocks together; system time counts 100 ns units, so one millisecond is 10,000.
    // Advance(1234) turns the stamp 08.1234 into 09.3574.
    void Advance(uint32_t ms) {
        clock_.tick += ms;
        clock_.systemTime += uint64_t{ms} * 10'000;
    }
    // Runs the closing pass on the test's own thread, without waiting for the log thread. With all
    // set it closes the files regardless of their limits, which the tests do before reading
    // contents.
    void Pass(bool all = false) {
        ASSERT_TRUE(Lock(0));
        CloseIdleFiles(all);
        Unlock();
    }
    // A name that no longer has a slot counts as not open, and so does everything once the library
    // is shut down.
    bool IsOpen(const std::string& pattern) {
        if (!Lock(0)) return false;
        bool open = false;
        for (const FileSlot& slot : GetState().slots)
            if (slot.name && pattern == slot.name) open = slot.file != nullptr;
        Unlock();
        return open;
    }

    // Members are built before SetUp and destroyed after TearDown, so the shutdowns in both still
    // find the fakes and the folder in place.
    zvtest::FakeClock clock_;
    zvtest::FakeSystemInfo computer_{ProgramPath(), "LOGHOST"};
    zvtest::TempDir dir_;
};

TEST_F(CLogTest, HeadersAndStampsAcrossReopens) {
    const std::string pattern = Pattern("repair.log");
    // The existing content shows that the logger appends and puts its session header after what is
    // there.
    zvtest::WriteFile(dir_ / "Logs/repair.log", "old\n");
    Write(0, pattern.c_str(), "hello %d\n", 5);
    Advance(1234);
    Write(0, pattern.c_str(), "%s\n", "second");
    Pass(true);
    std::string expected =
        "old\n" + kSessionHeader + "06:07:08.1234 hello 5\n" + "06:07:09.3574 second\n";
    EXPECT_EQ(Contents("repair.log"), expected) << "one session header, one stamp per line";

    // The slot outlives its closed file and remembers that its header was written, so an existing
    // file gets just the line.
    Write(0, pattern.c_str(), "after close\n");
    Pass(true);
    expected += "06:07:09.3574 after close\n";
    EXPECT_EQ(Contents("repair.log"), expected) << "reopened without a header";

    fs::remove(dir_ / "Logs/repair.log");
    Write(0, pattern.c_str(), "fresh\n");
    Pass(true);
    EXPECT_EQ(Contents("repair.log"), kDayHeader + "06:07:09.3574 fresh\n")
        << "a file made anew by a slot that wrote its session header gets the day header";

    struct stat st;
    ASSERT_EQ(stat((dir_ / "Logs/repair.log").c_str(), &st), 0);
    // 0022 selects the write bits of group and others.
    EXPECT_EQ(st.st_mode & 0022, 0u) << "never writable by others";
}

// A name planted where a log goes (a link, a second name of another file, a FIFO) is never
// written through, and a FIFO never holds up the writer.
TEST_F(CLogTest, PlantedNamesAreNotWrittenThrough) {
    using zvtest::Planted;
    for (Planted planted : {Planted::kLink, Planted::kHardLink, Planted::kFifo}) {
        // A fresh folder each round keeps the target of one planted name apart from the next.
        const zvtest::TempDir other;
        const fs::path precious = other / "precious";
        zvtest::WriteFile(precious, "precious\n");
        const fs::path log = dir_ / "Logs/repair.log";
        fs::create_directories(log.parent_path());
        zvtest::Plant(log, planted, precious);
        // Nobody reads the FIFO, so a blocking open for writing would hang the test here.
        Write(0, Pattern("repair.log").c_str(), "entry\n");
        Pass(true);
        EXPECT_EQ(zvtest::ReadFile(precious), "precious\n") << static_cast<int>(planted);
        fs::remove(log);
    }
}

TEST_F(CLogTest, FileNamesFromTheStartOfTheRun) {
    ASSERT_TRUE(Lock(0));
    // Besides the documented codes, the cases fix the odd ones: an unknown code such as %q
    // vanishes with its letter, and a lone % at the end is dropped.
    struct Case {
        const char* pattern;
        const char* name;
    } cases[] = {
        {"run-%T.log", "run-240305-060708.log"},
        {"day-%Y.log", "day-240305.log"},
        {"a%%b%qc.log", "a%bc.log"},
        {"end%", "end"},
        {"sub\\dir\\x.log", "x.log"},
    };
    for (const Case& c : cases) {
        char path[kMaxPath + 1];
        ASSERT_TRUE(BuildFileName(0, (dir_.str() + "/" + c.pattern).c_str(), path)) << c.pattern;
        EXPECT_EQ(fs::path(path).filename(), c.name) << c.pattern;
        EXPECT_TRUE(fs::is_directory(fs::path(path).parent_path())) << "the folder is made";
    }
    char path[kMaxPath + 1];
    EXPECT_FALSE(BuildFileName(0, (dir_.str() + "/" + std::string(1100, 'n')).c_str(), path))
        << "a name that does not fit is not cut into another";
    Unlock();

    // A later moment of the run keeps the start's name.
    Advance(3'600'000);
    Write(0, (dir_.str() + "/run-%T.log").c_str(), "x\n");
    Pass(true);
    EXPECT_TRUE(fs::exists(dir_ / "run-240305-060708.log"));
}

TEST_F(CLogTest, BaseDirectoriesOfTheChannels) {
    char saved[1024];
    // Relative bases resolve against the working directory and BuildFileName creates folders, so
    // the test moves into its temporary folder and back at the end.
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(dir_.str().c_str()), 0);
    // Locking with channel 2 makes the table large enough for the entry changed below.
    ASSERT_TRUE(Lock(2));
    State& state = GetState();
    EXPECT_EQ(state.channels[0].directory.back(), '/') << "the program's folder by default";
    // The channel's own folder is joined to channel 0's only if its own is relative and channel
    // 0's is absolute. An absolute own folder stands alone, a relative base is ignored, and an
    // empty own folder leaves the base.
    struct Case {
        std::string zero, own;
        std::string path;
    } cases[] = {
        {dir_.str() + "/base/", "sub/", dir_.str() + "/base/sub/Logs/f.log"},
        {dir_.str() + "/base/", dir_.str() + "/abs/", dir_.str() + "/abs/Logs/f.log"},
        {"rel/", "sub/", "sub/Logs/f.log"},
        {dir_.str() + "/base/", "", dir_.str() + "/base/Logs/f.log"},
        {"", "own/", "own/Logs/f.log"},
    };
    for (const Case& c : cases) {
        state.channels[0].directory = c.zero;
        state.channels[2].directory = c.own;
        char path[kMaxPath + 1];
        ASSERT_TRUE(BuildFileName(2, "Logs/f.log", path)) << c.zero << " " << c.own;
        EXPECT_EQ(std::string(path), c.path) << c.zero << " " << c.own;
    }
    char path[kMaxPath + 1];
    // Each part has about 300 characters and would fit alone; joined they pass 600.
    state.channels[0].directory = dir_.str() + "/" + std::string(300, 'z') + "/";
    state.channels[2].directory = std::string(300, 'y') + "/";
    EXPECT_FALSE(BuildFileName(2, "f.log", path)) << "the joined base is at most 512 bytes";
    Unlock();
    ASSERT_EQ(chdir(saved), 0);
}

TEST_F(CLogTest, FilesCloseByTheirOpenAndIdleLimits) {
    const std::string zero = Pattern("zero.log"), one = Pattern("one.log");
    Write(0, zero.c_str(), "a\n");
    Write(1, one.c_str(), "b\n");
    Advance(2);
    Pass();
    EXPECT_TRUE(IsOpen(zero));
    EXPECT_FALSE(IsOpen(one)) << "channel 1 closes at the next pass";

    // The writes come 14,002 and 28,002 ms after opening, so neither limit is reached in these
    // rounds.
    for (int i = 0; i < 2; ++i) {
        Advance(14'000);
        Write(0, zero.c_str(), "keep\n");
        Pass();
        EXPECT_TRUE(IsOpen(zero)) << "written within 15 s, open below 30 s";
    }
    // The last line is just 2,001 ms old, so only the limit on open time can close the file.
    Advance(2'001);  // 30,001 ms after opening
    Pass();
    EXPECT_FALSE(IsOpen(zero)) << "open too long";

    Write(0, zero.c_str(), "again\n");
    // Exactly 15,000 ms is still allowed; the extra millisecond further down exceeds the limit.
    Advance(15'000);
    Pass();
    EXPECT_TRUE(IsOpen(zero));
    Advance(1);
    Pass();
    EXPECT_FALSE(IsOpen(zero)) << "idle too long";

    clock_.tick = 0xFFFFFF00u;  // the millisecond clock wraps
    Write(0, zero.c_str(), "wrap\n");
    // The tick goes from 0xFFFFFF00 to 0x100, and the unsigned difference is still 0x200, or 512
    // ms.
    Advance(0x200);
    Pass();
    EXPECT_TRUE(IsOpen(zero)) << "unsigned arithmetic across the wrap";
}

TEST_F(CLogTest, ChannelThreeIsOffAndFourWritesNowhere) {
    Write(3, Pattern("three.log").c_str(), "x\n");
    Write(4, Pattern("four.log").c_str(), "x\n");
    Write(-1, Pattern("negative.log").c_str(), "x\n");
    Pass(true);
    EXPECT_FALSE(fs::exists(dir_ / "Logs/three.log"));
    EXPECT_FALSE(fs::exists(dir_ / "Logs/four.log"));
    EXPECT_FALSE(fs::exists(dir_ / "Logs/negative.log"));
    ASSERT_TRUE(Lock(9));
    EXPECT_EQ(GetState().channels.size(), 10u) << "the table grows to hold the channel";
    EXPECT_EQ(GetState().channels[9].maxOpenMs, 0u) << "new channels fall back to channel 0";
    Unlock();
    Write(9, Pattern("nine.log").c_str(), "x\n");
    Pass(true);
    EXPECT_EQ(Contents("nine.log"), kSessionHeader + "06:07:08.1234 x\n");
}

TEST_F(CLogTest, ASeventeenthNameTakesOverASlot) {
    std::vector<std::string> names;
    for (int i = 0; i < 17; ++i) names.push_back(Pattern("n" + std::to_string(i) + ".log"));
    for (int i = 0; i < 16; ++i) {
        Advance(1);
        // Channel 1 gives n5 a file that the next pass closes, while its slot stays in the table.
        Write(i == 5 ? 1 : 0, names[i].c_str(), "line %d\n", i);
    }
    Advance(1);
    Pass();  // closes n5 only (channel 1)
    ASSERT_FALSE(IsOpen(names[5]));
    ASSERT_TRUE(IsOpen(names[0]));

    Write(0, names[16].c_str(), "seventeen\n");
    EXPECT_TRUE(IsOpen(names[0])) << "a slot without an open file is taken first";
    EXPECT_TRUE(IsOpen(names[16]));
    Pass(true);
    // Seventeen steps of 1 ms move the start's .1234 to .1404.
    EXPECT_EQ(Contents("n16.log"), kDayHeader + "06:07:08.1404 seventeen\n")
        << "the slot keeps its header mark: only the day header for a new file";

    // All slots open again: the least recently written one is closed and taken.
    for (int i = 0; i < 16; ++i) {
        // n5 lost its slot to n16; writing it again would take over another slot and upset the
        // order being tested.
        if (i == 5) continue;
        Advance(1);
        Write(0, names[i].c_str(), "more\n");
    }
    Advance(1);
    Write(0, names[16].c_str(), "more\n");
    ASSERT_TRUE(IsOpen(names[0]));
    const std::string eighteenth = Pattern("n17.log");
    Write(0, eighteenth.c_str(), "eighteen\n");
    EXPECT_FALSE(IsOpen(names[0])) << "n0 was written longest ago";
    EXPECT_TRUE(IsOpen(eighteenth));
    EXPECT_NE(Contents("n0.log").find("more\n"), std::string::npos) << "its lines were kept";
}

TEST_F(CLogTest, ManyNamesCompactThePool) {
    // Sixty names pass through 16 slots, so 44 of them replace an earlier one. Sixteen names and
    // sixteen paths of over 150 characters exceed 4,800 bytes, more than the 4,096 checked below.
    std::vector<std::string> names;
    for (int i = 0; i < 60; ++i)
        names.push_back(Pattern(std::string(150, 'a' + i % 26) + std::to_string(i)));
    for (const std::string& name : names) {
        Advance(1);
        // Logs the last two characters of the name, which the final loop looks for in each file,
        // including those whose slot was taken over.
        Write(0, name.c_str(), "%s\n", name.c_str() + name.size() - 2);
    }
    ASSERT_TRUE(Lock(0));
    State& state = GetState();
    EXPECT_GT(state.pool.capacity(), 4096u);
    EXPECT_LE(state.pool.used(), state.pool.capacity());
    for (const FileSlot& slot : state.slots) {
        ASSERT_NE(slot.name, nullptr);
        EXPECT_EQ(std::string(slot.path), std::string(slot.name)) << "names and paths survive";
    }
    Unlock();
    Pass(true);
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_NE(zvtest::ReadFile(names[i]).find(names[i].substr(names[i].size() - 2)),
                  std::string::npos)
            << i;
}

TEST_F(CLogTest, TheLogThreadClosesIdleFiles) {
    const std::string pattern = Pattern("idle.log");
    Write(0, pattern.c_str(), "x\n");
    ASSERT_TRUE(IsOpen(pattern));
    Advance(20'001);  // idle, and a pass is due
    // The thread runs in real time, so this polls for up to 300 times 10 ms and stops as soon as
    // the file is closed.
    for (int i = 0; i < 300 && IsOpen(pattern); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(IsOpen(pattern));
    ASSERT_TRUE(Lock(0));
    EXPECT_TRUE(GetState().threadStarted);
    Unlock();
}

TEST_F(CLogTest, StartsOnceAndShutsDownUnderWriters) {
    const std::string pattern = Pattern("busy.log");
    // Holds the writers back until all eight exist, so that they compete for the library's first
    // start.
    std::atomic<bool> go{false};
    std::atomic<int> written{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t)
        writers.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < 200; ++i) {
                Write(0, pattern.c_str(), "t%d %d\n", t, i);
                ++written;
            }
        });
    go = true;
    while (written < 400) std::this_thread::yield();
    // Called while writers are still running. written is raised after Write returns, so at least
    // 400 lines were accepted before this point.
    Shutdown();
    for (std::thread& w : writers) w.join();

    std::string text = zvtest::ReadFile(pattern);
    EXPECT_EQ(text.find("System started"), text.rfind("System started")) << "started once";
    const size_t lines = std::count(text.begin(), text.end(), '\n') - 5;  // the header's
    EXPECT_GE(lines, 400u);
    // Eight writers times 200 lines; those refused after the shutdown are missing from the file.
    EXPECT_LE(lines, 1600u);

    Write(0, Pattern("late.log").c_str(), "refused\n");
    EXPECT_FALSE(fs::exists(dir_ / "Logs/late.log")) << "writes after the shut-down do nothing";
    EXPECT_FALSE(Lock(0));
}

}  // namespace
}  // namespace Zelvarn::Log
