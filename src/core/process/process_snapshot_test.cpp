/*
 * Tests counting by name and walking a snapshot. One counting test runs real copies of a helper;
 * the others use a fake process list, where the own pid, the names and a failing listing can be
 * set. The walks check order, name length, character conversion and the null snapshot.
 */
#include "core/process/process_snapshot.h"

#include <gtest/gtest.h>

#include "support/argv_echo_support.h"
#include "support/process_fake.h"
#include "support/temp_dir.h"

namespace Zelvarn::System {
namespace {

// The pid keeps the name apart from helpers of another test process running at the same time.
std::string UniqueName(const char* stem) {
    return std::string(stem) + "-" + std::to_string(::getpid()) + ".exe";
}

TEST(CountProcessesNamed, CopiesOfAHelperAreCounted) {
    zvtest::TempDir dir;
    std::string name = UniqueName("Counted");
    // Two folders are needed because both copies must have the same file name.
    std::filesystem::create_directory(dir / "a");
    std::filesystem::create_directory(dir / "b");
    std::filesystem::copy_file(zvtest::ArgvEchoPath(), dir / "a" / name);
    std::filesystem::copy_file(zvtest::ArgvEchoPath(), dir / "b" / name);

    uint32_t count = 0;
    ASSERT_TRUE(CountProcessesNamed(name.c_str(), &count));
    // Copying the files alone must not count; only running processes do.
    EXPECT_EQ(count, 0u);
    zvtest::HeldHelper first(dir / "a" / name, dir / "a.record");
    ASSERT_GT(first.pid(), 0);
    count = 0;
    EXPECT_TRUE(CountProcessesNamed(name.c_str(), &count));
    EXPECT_EQ(count, 1u);
    zvtest::HeldHelper second(dir / "b" / name, dir / "b.record");
    ASSERT_GT(second.pid(), 0);
    count = 10;  // the count is added to
    std::string upper = name;
    // std::toupper is undefined for negative values, hence the step through unsigned char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(CountProcessesNamed(upper.c_str(), &count));
    EXPECT_EQ(count, 12u) << "names compare without regard to case";
    first.Stop();
    second.Stop();
    EXPECT_FALSE(CountProcessesNamed(nullptr, &count));
}

TEST(CountProcessesNamed, LeavesThisProcessOut) {
    zvtest::FakeProcessSystem fake;
    fake.pid = 100;
    // Pid 100 is the caller and is skipped, 101 matches apart from case and 102 has another name,
    // which leaves 1.
    fake.processes = {{100, "Setup.exe"}, {101, "setup.EXE"}, {102, "Other.exe"}};
    uint32_t count = 0;
    ASSERT_TRUE(CountProcessesNamed("Setup.exe", &count));
    EXPECT_EQ(count, 1u) << "each of two copies sees one other";
    fake.processes = {{100, "Setup.exe"}};
    count = 0;
    ASSERT_TRUE(CountProcessesNamed("Setup.exe", &count));
    EXPECT_EQ(count, 0u) << "alone";
    fake.listFails = true;
    EXPECT_FALSE(CountProcessesNamed("Setup.exe", &count));
}

TEST(ProcessSnapshot, WalksEveryProcessOnce) {
    zvtest::FakeProcessSystem fake;
    // The 300-character name does not fit the 260-byte buffer and must be cut to 259 characters
    // and the terminator, without ending the walk.
    fake.processes = {{1, "init"}, {2, std::string(300, 'n')}, {3, "last"}};
    ProcessSnapshot* snapshot = nullptr;
    uint32_t pid = 0;
    char name[kProcessNameSize];
    ASSERT_TRUE(FirstProcess(&snapshot, &pid, name));
    EXPECT_EQ(pid, 1u);
    EXPECT_STREQ(name, "init");
    ASSERT_TRUE(NextProcess(snapshot, &pid, name));
    EXPECT_EQ(std::string(name), std::string(kProcessNameSize - 1, 'n')) << "bounded";
    ASSERT_TRUE(NextProcess(snapshot, &pid, name));
    EXPECT_EQ(pid, 3u);
    EXPECT_FALSE(NextProcess(snapshot, &pid, name));
    CloseSnapshot(snapshot);

    EXPECT_FALSE(NextProcess(nullptr, &pid, name));
    CloseSnapshot(nullptr);
    fake.listFails = true;
    // The variable still holds the pointer closed above, so this also shows that a failed call
    // overwrites it with null.
    EXPECT_FALSE(FirstProcess(&snapshot, &pid, name));
    EXPECT_EQ(snapshot, nullptr);
}

TEST(ProcessSnapshot, AnsiNamesAreConvertedWhenThereAreNoUnicodeNames) {
    zvtest::FakeProcessSystem fake;
    fake.wideNames = false;
    // "\xd6\xd0\xce\xc4" is 中文 in the edition's ANSI charset.
    fake.processes = {{5, "\xd6\xd0\xce\xc4.exe"}, {6, "plain.exe"}};
    ProcessSnapshot* snapshot = nullptr;
    uint32_t pid = 0;
    char name[kProcessNameSize];
    // Called through the general function, which has to switch to ANSI conversion by itself when
    // wideNames is false.
    ASSERT_TRUE(FirstProcess(&snapshot, &pid, name));
    EXPECT_EQ(pid, 5u);
    EXPECT_STREQ(name, "\xe4\xb8\xad\xe6\x96\x87.exe");
    ASSERT_TRUE(NextProcess(snapshot, &pid, name));
    EXPECT_STREQ(name, "plain.exe");
    // Both kinds of step share one position, so the ANSI call also finds the end after two
    // entries.
    EXPECT_FALSE(NextProcessAnsi(snapshot, &pid, name));
    ASSERT_TRUE(FirstProcessAnsi(snapshot, &pid, name)) << "starts over";
    EXPECT_EQ(pid, 5u);
    CloseSnapshot(snapshot);
    EXPECT_FALSE(FirstProcessAnsi(nullptr, &pid, name));
}

}  // namespace
}  // namespace Zelvarn::System
