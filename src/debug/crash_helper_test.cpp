/*
 * Runs the crash helper as a child process for each kind of fault and judges it by what it leaves
 * behind: exit code or signal, error output, report, dump, file modes and the reporter's own note.
 * The fixture sets up a program folder and a separate working folder, Crash runs the helper,
 * FindReports picks out the report and dump, and ReceivedLine waits for the reporter. Tests that
 * crash the helper more than once clear the folders in between, because files from an earlier run
 * would be counted too.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process_support.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Limits a single child run as well as the wait for the reporter's note, so a hung helper fails
// the test instead of blocking it.
constexpr auto kRunLimit = 60s;

// Looks at a link itself, not at its target. If lstat fails, the zeroed struct gives mode 0, which
// matches none of the expected modes.
mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// "" when the texts appear in this order, else the first one missing.
std::string InOrder(const std::string& text, const std::vector<std::string>& parts) {
    // Each search starts after the previous match, so one piece of text cannot stand for two
    // parts: "abab" satisfies "ab", "ab" but not a third "ab". An empty part matches at once and
    // moves nothing.
    size_t at = 0;
    for (const std::string& part : parts) {
        at = text.find(part, at);
        if (at == std::string::npos) return "missing: " + part;
        at += part.size();
    }
    return "";
}

// A program folder with the crash helper and the reporter beside it, and a working folder.
class CrashHelperTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(program_);
        fs::create_directories(work_);
        fs::copy_file(ZV_CRASH_HELPER, program_ / "crash_helper");
        fs::copy_file(ZV_REPORTER, program_ / "ZelvarnError.exe");
    }

    // The child starts in the working folder, not beside its program, so the tests can tell what
    // goes to the program folder (Errors, Reports) from what goes to the current one
    // (exception-failed.txt).
    zvtest::ChildResult Crash(const std::string& kind) {
        return zvtest::RunChild({(program_ / "crash_helper").string(), kind}, work_.string(),
                                kRunLimit);
    }

    // The report and dump the run left in the folder: exactly one of each, with one stamp.
    bool FindReports(const fs::path& folder, fs::path* report, fs::path* dump) {
        std::regex name(R"(\d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d Crash\.(txt|dmp))");
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (std::regex_match(entry.path().filename().string(), name)) {
                found.push_back(entry.path());
            }
        }
        if (found.size() != 2) return false;
        // Directory order is unspecified. With equal stamps the names differ only in the
        // extension, and ".dmp" sorts before ".txt". Two files of the same type have different
        // stems and fail the comparison below.
        std::sort(found.begin(), found.end());
        *dump = found[0];
        *report = found[1];
        return dump->stem() == report->stem();
    }

    // Polls because the reporter may still be at work when the helper has ended. After a timeout
    // the result is empty, which fails the caller's comparison.
    std::string ReceivedLine() {
        std::string line;
        zvtest::WaitFor(
            [&] {
                line = zvtest::ReadFile(program_ / "Reports" / "received.txt");
                return !line.empty();
            },
            kRunLimit);
        return line;
    }

    // Has to come first: members are initialised in order of declaration, and both paths are built
    // from it.
    zvtest::TempDir dir_;
    fs::path program_ = dir_ / "prog";
    fs::path work_ = dir_ / "work";
};

TEST_F(CrashHelperTest, EachFaultIsReportedDumpedAndHandedToTheReporter) {
    struct Case {
        const char* kind;
        const char* exception;
        const char* detail;    // "" for none
        const char* function;  // the faulting function, named in the report's stack
    } cases[] = {
        {"read", "0xC0000005 (ACCESS_VIOLATION)", "could not be read.", "CrashByBadRead"},
        {"write", "0xC0000005 (ACCESS_VIOLATION)", "could not be written.", "CrashByBadWrite"},
        {"execute", "0xC0000005 (ACCESS_VIOLATION)", "could not be executed.", "CrashByBadExecute"},
        {"divide", "0xC0000094 (INT_DIVIDE_BY_ZERO)", "", "CrashByDivision"},
        {"illegal", "0xC000001D (ILLEGAL_INSTRUCTION)", "", "CrashByIllegalInstruction"},
        {"abort", "0x40000015 (unknown exception)", "", "CrashByAbort"},
        {"overflow", "0xC00000FD (STACK_OVERFLOW)", "", "CrashByStackOverflow"},
        {"thread-overflow", "0xC00000FD (STACK_OVERFLOW)", "", "CrashByStackOverflow"},
        {"two-threads", "0xC0000005 (ACCESS_VIOLATION)", "could not be read.", "CrashTogether"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // FindReports accepts just one pair, and ReceivedLine would return at once with the
        // previous case's text, so both folders go before each run.
        fs::remove_all(program_ / "Errors");
        fs::remove_all(program_ / "Reports");
        zvtest::ChildResult result = Crash(c.kind);
        ASSERT_FALSE(result.timedOut);
        // A handled crash ends in a normal exit with code 1. Death by a signal would mean that the
        // fault got past the handler; code 2 is the helper's usage text and 3 means that nothing
        // crashed.
        ASSERT_TRUE(result.exited) << "signal " << result.signal << "\n" << result.errors;
        EXPECT_EQ(result.exitCode, 1) << result.errors;
        EXPECT_NE(result.errors.find(std::string(c.exception) + " at "), std::string::npos)
            << result.errors;

        fs::path errors = program_ / "Errors";
        EXPECT_EQ(ModeOf(errors), 0700u);
        fs::path report, dump;
        ASSERT_TRUE(FindReports(errors, &report, &dump));
        EXPECT_EQ(ModeOf(report), 0600u);
        EXPECT_EQ(ModeOf(dump), 0600u);
        EXPECT_EQ(zvtest::ReadFile(dump).substr(0, 4), "MDMP");

        std::string text = zvtest::ReadFile(report);
        // Matches a line feed with anything but a carriage return before it; the report's lines
        // have to end in CR LF.
        EXPECT_EQ(std::regex_search(text, std::regex("[^\r]\n")), false) << "a bare LF";
        // The parts stand in report order, so the layout is checked along with the content. Cases
        // without a detail pass "", which matches anywhere, and the function name counts only
        // after the Assertion heading, so a mention further up doesn't satisfy it.
        EXPECT_EQ(InOrder(text, {std::string(78, '='),
                                 "Bootstrapper:  (build 2421)",
                                 "Exe:",
                                 "Time:",
                                 "User:",
                                 "Computer:",
                                 std::string(78, '-'),
                                 "This application has encountered a critical error:",
                                 "ERROR #1 (0x13370001) Fatal Exception",
                                 "Exception:\t" + std::string(c.exception),
                                 c.detail,
                                 "Crashed Thread:\t0x",
                                 "<Application:>\r\nBootstrapper\r\n<:Application>\r\n\r\n\r\n",
                                 "<Scrutor.ProjectId:>\r\n127\r\n",
                                 "<Scrutor.BuildNumber:>\r\nBootstrapper 1.11.6.2421\r\n",
                                 "<Scrutor.Module:>",
                                 "<Scrutor.Platform:>\r\nAll PC",
                                 "<Scrutor.Priority:>\r\nNone",
                                 "<Scrutor.Summary:>\r\n",
                                 " : error 1: ERROR #1 (0x13370001) Fatal Exception",
                                 "<Scrutor.Assertion:>",
                                 c.function,
                                 "<Scrutor.HashBlock:>",
                                 "DBG-OPTIONS<FunctionsOnly>",
                                 "DBG-OPTIONS<>",
                                 "Showing ",
                                 "<Scrutor.DebugModules:>",
                                 "\"crash_helper\"",
                                 "x86 Registers",
                                 "RIP = ",
                                 "Memory Dump",
                                 "Code: 16 bytes",
                                 "Stack: 1024 bytes"}),
                  "")
            << text;

        // The sizes in the reporter's line are compared with the files on disk, which shows that
        // both were complete when they were handed over.
        EXPECT_EQ(ReceivedLine(), "received \"" + report.string() + "\" \"-attachment\" \"" +
                                      dump.string() + "\"; kept \"" + report.filename().string() +
                                      "\" (" + std::to_string(fs::file_size(report)) +
                                      " bytes), \"" + dump.filename().string() + "\" (" +
                                      std::to_string(fs::file_size(dump)) + " bytes)\n");
        if (std::string(c.kind) == "two-threads") {
            // Only one thread reports; the other waited, so the report lists all three.
            std::smatch shown;
            ASSERT_TRUE(std::regex_search(text, shown, std::regex("Showing (\\d+) threads")));
            EXPECT_GE(std::stoi(shown[1]), 3);
        }
    }
}

// The helper's bad read runs an error handler that faults in turn with a bad write. Instead of the
// usual exit with code 1, a short note goes to the working folder and the process dies from the
// signal.
TEST_F(CrashHelperTest, AFaultInsideTheHandlerLeavesANoteAndEndsTheProcess) {
    zvtest::ChildResult result = Crash("handler-fault");
    ASSERT_FALSE(result.timedOut);
    EXPECT_FALSE(result.exited && result.exitCode == 3) << "did not crash";
    EXPECT_EQ(result.signal, SIGSEGV);
    std::string note = zvtest::ReadFile(work_ / "exception-failed.txt");
    EXPECT_EQ(note.rfind("Exception handler died\r\nOriginal exception:\r\n"
                         "0xC0000005 (ACCESS_VIOLATION) at 0033:",
                         0),
              0u)
        << note;
    EXPECT_NE(note.find("\r\nThe instruction at \"0x"), std::string::npos);
    // The note describes the first fault, the read, although it was the handler's write that ended
    // the process.
    EXPECT_NE(note.find("The memory could not be read."), std::string::npos);
    EXPECT_EQ(ModeOf(work_ / "exception-failed.txt"), 0600u);
}

// A write bit for group or others, on the reporter or on its folder, must keep it from being
// launched: whoever can write to the folder can swap the file. The report and dump are still
// written.
TEST_F(CrashHelperTest, TheReporterStartsOnlyFromFilesNobodyElseCanReplace) {
    struct Case {
        const char* what;
        fs::path path;
        mode_t mode;
        mode_t restore;
    } cases[] = {
        {"group-writable program", program_ / "ZelvarnError.exe", 0775, 0755},
        {"world-writable program", program_ / "ZelvarnError.exe", 0757, 0755},
        {"group-writable folder", program_, 0775, 0755},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(program_ / "Errors");
        ::chmod(c.path.c_str(), c.mode);
        // The changed mode covers this run alone and is put back before the first ASSERT, which
        // could leave the test early.
        zvtest::ChildResult result = Crash("read");
        ::chmod(c.path.c_str(), c.restore);
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, 1);
        fs::path report, dump;
        EXPECT_TRUE(FindReports(program_ / "Errors", &report, &dump));
        // The reporter would have been started before the process ended.
        std::this_thread::sleep_for(500ms);
        EXPECT_FALSE(fs::exists(program_ / "Reports"));
    }

    fs::remove(program_ / "ZelvarnError.exe");
    fs::remove_all(program_ / "Errors");
    zvtest::ChildResult result = Crash("read");
    EXPECT_EQ(result.exitCode, 1);
    fs::path report, dump;
    EXPECT_TRUE(FindReports(program_ / "Errors", &report, &dump));
}

TEST_F(CrashHelperTest, TheErrorsFolderIsPrivateAndNeverALink) {
    fs::create_directories(program_ / "Errors");
    ::chmod((program_ / "Errors").c_str(), 0755);
    zvtest::ChildResult result = Crash("read");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(ModeOf(program_ / "Errors"), 0700u);

    fs::remove_all(program_ / "Errors");
    fs::create_directories(dir_ / "elsewhere");
    ::chmod((dir_ / "elsewhere").c_str(), 0755);
    fs::create_directory_symlink(dir_ / "elsewhere", program_ / "Errors");
    result = Crash("read");
    EXPECT_EQ(result.exitCode, 1);
    // A target that is still empty, and still 0755, shows that the link was not written through
    // and that the change to 0700 did not follow it.
    EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
    EXPECT_EQ(ModeOf(dir_ / "elsewhere"), 0755u);
    // The reports go to the program folder instead.
    fs::path report, dump;
    EXPECT_TRUE(FindReports(program_, &report, &dump));
    EXPECT_EQ(ModeOf(report), 0600u);
}

TEST_F(CrashHelperTest, LldbReadsTheDumpAndNamesTheFaultingFunction) {
    if (::access("/usr/bin/lldb", X_OK) != 0) GTEST_SKIP() << "lldb is not installed";
    zvtest::ChildResult result = Crash("read");
    ASSERT_EQ(result.exitCode, 1);
    fs::path report, dump;
    ASSERT_TRUE(FindReports(program_ / "Errors", &report, &dump));
    zvtest::ChildResult lldb = zvtest::RunChild(
        {"/usr/bin/lldb", "--batch", "-c", dump.string(), "-o", "thread backtrace"}, work_.string(),
        kRunLimit);
    ASSERT_TRUE(lldb.exited) << lldb.errors;
    EXPECT_NE(lldb.output.find("stop reason = signal SIGSEGV"), std::string::npos) << lldb.output;
    EXPECT_NE(lldb.output.find("frame #0: "), std::string::npos) << lldb.output;
    EXPECT_NE(lldb.output.find("crash_helper`(anonymous namespace)::CrashByBadRead()"),
              std::string::npos)
        << lldb.output;
    // Finding main as well shows that the dump holds enough of the stack to unwind from the
    // faulting function back to the start of the program.
    EXPECT_NE(lldb.output.find("`main"), std::string::npos) << lldb.output;
}

// A thread that overflows its stack faults with its stack pointer past the stack's end: the dump
// still holds the stack above it, and both the report and a debugger walk the frames there.
TEST_F(CrashHelperTest, AnOverflowedStackIsWalkedInTheReportAndTheDump) {
    // Without lldb the report is still checked; only the debugger's half is passed over.
    const bool haveLldb = ::access("/usr/bin/lldb", X_OK) == 0;
    for (const char* kind : {"overflow", "thread-overflow"}) {
        SCOPED_TRACE(kind);
        fs::remove_all(program_ / "Errors");
        zvtest::ChildResult result = Crash(kind);
        ASSERT_EQ(result.exitCode, 1) << result.errors;
        fs::path report, dump;
        ASSERT_TRUE(FindReports(program_ / "Errors", &report, &dump));
        const std::string text = zvtest::ReadFile(report);
        const size_t thread = text.find("Thread 1/");
        ASSERT_NE(thread, std::string::npos) << text;
        // Keeps the count to the part from the first thread's listing up to the module list, so
        // mentions elsewhere in the report don't add to it.
        const std::string frames = text.substr(thread, text.find("<Scrutor.DebugModules:>") - thread);
        size_t count = 0;
        for (size_t at = frames.find("CrashByStackOverflow"); at != std::string::npos;
             at = frames.find("CrashByStackOverflow", at + 1))
            ++count;
        EXPECT_GE(count, 10u) << frames;
        if (!haveLldb) continue;
        zvtest::ChildResult lldb = zvtest::RunChild(
            {"/usr/bin/lldb", "--batch", "-c", dump.string(), "-o", "thread backtrace"},
            work_.string(), kRunLimit);
        ASSERT_TRUE(lldb.exited) << lldb.errors;
        // Frames are numbered from 0, so #10 means that at least eleven were unwound.
        EXPECT_NE(lldb.output.find("frame #10: "), std::string::npos) << lldb.output;
        EXPECT_NE(lldb.output.find("CrashByStackOverflow"), std::string::npos) << lldb.output;
    }
}

}  // namespace
