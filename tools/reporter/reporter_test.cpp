/*
 * Runs the real reporter as a child process and checks its exit code, its two output streams and
 * what it leaves on disk. The fixture gives each test its own folder, with a copy of the program
 * in "prog" and sample files in "in", so the Reports folder appears under "prog". The tests cover
 * normal copying, command-line errors, files that cannot be kept, links and odd file names.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/child_process_support.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Describes a link itself rather than its target. If lstat fails, the zeroed struct gives mode 0,
// which matches none of the modes expected here.
mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// A copy of the reporter in a folder of its own, as the crash handler finds it.
class ReporterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir_ / "prog");
        // The reporter derives its Reports folder from its own location, so running a copy keeps
        // the output inside the test's folder.
        fs::copy_file(ZV_REPORTER, program());
        // With their CR LF the two lines take 8 and 6 bytes, which make the 14 bytes that the
        // summaries show.
        zvtest::WriteFile(dir_ / "in" / "2026-12-18 01.45.53 Crash.txt", "report\r\nbody\r\n");
        zvtest::WriteFile(dir_ / "in" / "2026-12-18 01.45.53 Crash.dmp", std::string(5000, 'M'));
    }

    std::string program() const { return (dir_ / "prog" / "ZelvarnError.exe").string(); }
    fs::path reports() const { return dir_ / "prog" / "Reports"; }
    std::string in(const std::string& name) const { return (dir_ / "in" / name).string(); }

    zvtest::ChildResult Run(std::vector<std::string> arguments) {
        // The program's path goes first, as argv[0]; main drops it before parsing.
        arguments.insert(arguments.begin(), program());
        return zvtest::RunChild(arguments, dir_.str(), 30s);
    }

    zvtest::TempDir dir_;
};

TEST_F(ReporterTest, KeepsTheReportAndDumpAndSaysWhatItReceived) {
    std::string report = in("2026-12-18 01.45.53 Crash.txt");
    std::string dump = in("2026-12-18 01.45.53 Crash.dmp");
    zvtest::ChildResult result = Run({report, "-attachment", dump});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    // The option itself is quoted like any other argument, since the summary repeats the command
    // line as received.
    std::string expected = "received \"" + report + "\" \"-attachment\" \"" + dump +
                           "\"; kept \"2026-12-18 01.45.53 Crash.txt\" (14 bytes), "
                           "\"2026-12-18 01.45.53 Crash.dmp\" (5000 bytes)";
    EXPECT_EQ(result.output, expected + "\n");
    EXPECT_EQ(zvtest::ReadFile(reports() / "received.txt"), expected + "\n");
    EXPECT_EQ(zvtest::ReadFile(reports() / "2026-12-18 01.45.53 Crash.txt"), "report\r\nbody\r\n");
    EXPECT_EQ(zvtest::ReadFile(reports() / "2026-12-18 01.45.53 Crash.dmp"),
              std::string(5000, 'M'));
    EXPECT_EQ(ModeOf(reports()), 0700u);
    EXPECT_EQ(ModeOf(reports() / "2026-12-18 01.45.53 Crash.dmp"), 0600u);
    EXPECT_EQ(ModeOf(reports() / "received.txt"), 0600u);

    // A second report adds a line and replaces the older copy of the same name.
    zvtest::WriteFile(report, "newer");
    // No dump is passed this time, so the added line names one file.
    result = Run({report});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(zvtest::ReadFile(reports() / "2026-12-18 01.45.53 Crash.txt"), "newer");
    std::string lines = zvtest::ReadFile(reports() / "received.txt");
    EXPECT_EQ(lines, expected + "\n" + "received \"" + report +
                         "\"; kept \"2026-12-18 01.45.53 Crash.txt\" (5 bytes)\n");
}

TEST_F(ReporterTest, HelpAndCommandLineErrors) {
    zvtest::ChildResult help = Run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("usage: ZelvarnError.exe REPORT [-attachment DUMP]"),
              std::string::npos);
    // The third case has a value for -attachment but no report, because the option consumes the
    // path after it. In the fourth, parsing stops at the unknown option before it reaches the
    // report.
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{}, "no report given"},
        {{in("2026-12-18 01.45.53 Crash.txt"), "-attachment"}, "-attachment needs"},
        {{"-attachment", in("2026-12-18 01.45.53 Crash.dmp")}, "no report given"},
        {{"--verbose", in("2026-12-18 01.45.53 Crash.txt")}, "unknown option \"--verbose\""},
        {{in("2026-12-18 01.45.53 Crash.txt"), in("2026-12-18 01.45.53 Crash.dmp")},
         "one report only"},
    };
    for (const Case& c : cases) {
        zvtest::ChildResult result = Run(c.arguments);
        EXPECT_EQ(result.exitCode, 2) << c.message;
        EXPECT_NE(result.errors.find(c.message), std::string::npos) << result.errors;
        EXPECT_NE(result.errors.find("usage:"), std::string::npos);
        EXPECT_EQ(result.output, "");
    }
    // Command lines are checked before the folder is created, so neither help nor an error may
    // leave one behind.
    EXPECT_FALSE(fs::exists(reports()));
}

TEST_F(ReporterTest, FilesItCannotKeepAreErrorsButTheOthersAreKept) {
    std::string report = in("2026-12-18 01.45.53 Crash.txt");
    zvtest::ChildResult missing = Run({report, "-attachment", in("missing.dmp")});
    EXPECT_EQ(missing.exitCode, 1);
    // The same reason must appear on stderr and inside the summary line, where it stands in place
    // of the byte count.
    std::string reason = "cannot read \"" + in("missing.dmp") + "\": No such file or directory";
    EXPECT_NE(missing.errors.find(reason), std::string::npos) << missing.errors;
    EXPECT_EQ(zvtest::ReadFile(reports() / "2026-12-18 01.45.53 Crash.txt"), "report\r\nbody\r\n");
    std::string expected = "received \"" + report + "\" \"-attachment\" \"" + in("missing.dmp") +
                           "\"; kept \"2026-12-18 01.45.53 Crash.txt\" (14 bytes), "
                           "\"missing.dmp\" (not kept: " +
                           reason + ")\n";
    EXPECT_EQ(missing.output, expected);
    EXPECT_EQ(zvtest::ReadFile(reports() / "received.txt"), expected);

    // A folder given as the report fails too, with a message about its type instead of the
    // system's error text.
    zvtest::ChildResult folder = Run({(dir_ / "in").string()});
    EXPECT_EQ(folder.exitCode, 1);
    EXPECT_NE(folder.errors.find("is not a file"), std::string::npos) << folder.errors;
}

TEST_F(ReporterTest, NeverWritesThroughALink) {
    fs::create_directories(dir_ / "elsewhere");
    // The Reports folder itself is a link here, so the run must stop before it copies or logs, and
    // the link's target must stay empty.
    fs::create_directory_symlink(dir_ / "elsewhere", reports());
    zvtest::ChildResult result = Run({in("2026-12-18 01.45.53 Crash.txt")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.errors.find("not a folder of this user"), std::string::npos) << result.errors;
    EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));

    // remove deletes the link and not the folder it leads to. Next the folder is real and the log
    // file is the link.
    fs::remove(reports());
    fs::create_directories(reports());
    zvtest::WriteFile(dir_ / "victim", "keep");
    fs::create_symlink(dir_ / "victim", reports() / "received.txt");
    result = Run({in("2026-12-18 01.45.53 Crash.txt")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(zvtest::ReadFile(dir_ / "victim"), "keep");
}

// A report or dump handed over as a link or a second name of another file is not copied: the
// reporter would otherwise hand on a file its caller could not read.
TEST_F(ReporterTest, CopiesOnlyFilesOfTheirOwn) {
    zvtest::WriteFile(dir_ / "secret", "secret");
    fs::create_symlink(dir_ / "secret", in("link.dmp"));
    // This gives the file a link count of 2, yet it opens as a regular file. It is therefore
    // caught by the count after the open, with a different message from the symbolic link and the
    // FIFO.
    fs::create_hard_link(dir_ / "secret", in("hard.dmp"));
    ::mkfifo(in("fifo.dmp").c_str(), 0600);
    struct Case {
        const char* name;
        const char* reason;
    } cases[] = {
        {"link.dmp", "is not a file"},
        {"hard.dmp", "is not a file of its own"},
        {"fifo.dmp", "is not a file"},
    };
    for (const Case& c : cases) {
        zvtest::ChildResult result =
            Run({in("2026-12-18 01.45.53 Crash.txt"), "-attachment", in(c.name)});
        EXPECT_EQ(result.exitCode, 1) << c.name;
        EXPECT_NE(result.errors.find(c.reason), std::string::npos) << c.name << result.errors;
        EXPECT_FALSE(fs::exists(reports() / c.name)) << c.name;
    }
}

TEST_F(ReporterTest, TheSummaryStaysOneLine) {
    std::string odd = in("odd \"name\"\nwith\\line.txt");
    zvtest::WriteFile(odd, "x");
    zvtest::ChildResult result = Run({odd});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    // The first newline must also be the last character, so the one inside the file name was
    // escaped.
    EXPECT_EQ(result.output.find('\n'), result.output.size() - 1);
    EXPECT_NE(result.output.find("odd \\\"name\\\"\\x0Awith\\\\line.txt"), std::string::npos)
        << result.output;
}

}  // namespace
