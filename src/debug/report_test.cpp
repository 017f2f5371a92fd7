/*
 * Checks the crash report from its smallest writers up to the whole file. Writers that take a
 * descriptor are read back from a temporary file, those that take an ILogWriter are collected line
 * by line in Lines, and the formatters are compared as strings. The later tests use the live
 * process: its modules, its threads and a report written from the test's own registers. Most
 * expected texts are exact, so a change in spacing or line ends shows up here.
 */
#include "debug/report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/crash/registers.h"
#include "support/temp_dir.h"

namespace Zelvarn::Debug {
namespace {

// Collects Printf lines.
class Lines : public ILogWriter {
  public:
    void Printf(const char* format, ...) override {
        char line[1024];
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(line, sizeof line, format, arguments);
        va_end(arguments);
        lines.push_back(line);
        // Each line tries to start another header while one is being written. If WriteReportHeader
        // did not turn the inner call away, the two would call each other without end.
        if (nested) WriteReportHeader("nested", this);
    }
    std::vector<std::string> lines;
    bool nested = false;
};

// A report file in a temporary folder.
class ReportFile {
  public:
    ReportFile() : fd_(::open((dir_ / "r.txt").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600)) {}
    ~ReportFile() { ::close(fd_); }
    int fd() const { return fd_; }
    std::string Text() const { return zvtest::ReadFile(dir_ / "r.txt"); }

  private:
    // Declared before fd_, so the folder exists when the file is opened in it and is removed only
    // after the file is closed.
    zvtest::TempDir dir_;
    int fd_;
};

TEST(ScrutorReport, LinesEndInCrlfAndAreCutAt509) {
    ReportFile file;
    ScrutorReport report(file.fd());
    report.Printf("%s %d", "value", 7);
    report.Printf(nullptr);
    report.Printf("%s", std::string(600, 'x').c_str());
    report.WriteLine("whole");
    // The null format gives an empty line. Of the 600 characters 509 remain, and the CRLF is added
    // after the cut.
    EXPECT_EQ(file.Text(), "value 7\r\n\r\n" + std::string(509, 'x') + "\r\nwhole\r\n");
}

TEST(WriteKeyBlock, KeyValueAndClosingKey) {
    ReportFile file;
    ScrutorReport report(file.fd());
    WriteKeyBlock(&report, "Scrutor.ProjectId", "127");
    // An empty value still gets its line end, so the closing key stays on a line of its own.
    WriteKeyBlock(&report, "Empty", "");
    EXPECT_EQ(file.Text(),
              "<Scrutor.ProjectId:>\r\n127\r\n<:Scrutor.ProjectId>\r\n\r\n"
              "<Empty:>\r\n\r\n<:Empty>\r\n\r\n");
}

TEST(WriteTextCrlf, LoneLineFeedsBecomeCrlf) {
    // In order: an empty text still gets the opening and closing line ends; a lone LF gains a CR
    // and the missing end is added; an existing CRLF is not doubled; an empty last line is kept; a
    // text of 3000 characters is not cut at the report's line limit.
    struct Case {
        std::string text;
        std::string written;
    } cases[] = {
        {"", "\r\n\r\n"},
        {"a\nb", "\r\na\r\nb\r\n"},
        {"a\r\nb\n", "\r\na\r\nb\r\n"},
        {"x\n\n", "\r\nx\r\n\r\n"},
        {std::string(3000, 'y') + "\n", "\r\n" + std::string(3000, 'y') + "\r\n"},
    };
    for (const Case& c : cases) {
        ReportFile file;
        WriteTextCrlf(file.fd(), c.text.c_str());
        EXPECT_EQ(file.Text(), c.written) << c.text.substr(0, 20);
    }
}

TEST(WriteReportHeader, RulesExeTimeUserComputerAndOnlyOnce) {
    Lines out;
    out.nested = true;
    WriteReportHeader("Bootstrapper:  (build 2421)", &out);
    // Two rules, the header text, an empty line and the four facts about exe, time, user and
    // computer. The nested attempts add nothing.
    ASSERT_EQ(out.lines.size(), 8u);
    EXPECT_EQ(out.lines[0], std::string(78, '='));
    EXPECT_EQ(out.lines[1], "Bootstrapper:  (build 2421)");
    EXPECT_EQ(out.lines[2], "");
    EXPECT_EQ(out.lines[3].substr(0, 10), "Exe:      ");
    // Day and hour are two characters wide, with a space in place of a leading zero, on a 12-hour
    // clock with milliseconds.
    EXPECT_TRUE(std::regex_match(
        out.lines[4],
        std::regex(R"(Time:     [A-Z][a-z]{2} [ \d]\d, \d{4} [ \d]\d:\d\d:\d\d\.\d{3} [AP]M)")))
        << out.lines[4];
    EXPECT_EQ(out.lines[5].substr(0, 10), "User:     ");
    EXPECT_EQ(out.lines[6].substr(0, 10), "Computer: ");
    // The label takes 10 characters, and at most 15 of the computer's name follow.
    EXPECT_LE(out.lines[6].size(), 10u + 15u);
    EXPECT_EQ(out.lines[7], std::string(78, '-'));

    Lines plain;
    WriteReportHeader("", &plain);
    // With an empty header text, both its line and the empty line after it are left out: 8 - 2 =
    // 6.
    EXPECT_EQ(plain.lines.size(), 6u);
}

TEST(WriteRegisters, FourToALineRightAligned) {
    CrashContext context;
    ClearCrashContext(&context);
    platform::crash::Registers registers;
    registers.rax = 0xDEADBEEF;
    registers.cs = 0x33;
    CaptureRegisters(&context, registers);
    Lines out;
    WriteRegisters(&out, context);
    // Section header (5 lines), 22 registers in 6 lines, an empty line.
    ASSERT_EQ(out.lines.size(), 12u);
    EXPECT_EQ(out.lines[1], std::string(40, '-'));
    EXPECT_EQ(out.lines[2], "    x86 Registers");
    EXPECT_EQ(out.lines[5].substr(0, 28), "      RAX = 00000000deadbeef");
    // A 64-bit register takes 28 characters: the name right-aligned in 9, " = " and 16 digits.
    EXPECT_EQ(out.lines[5].size(), 4u * 28);
    // A segment register has 4 digits and so takes 16 characters, which makes 28 + 16 = 44 for
    // these two.
    EXPECT_EQ(out.lines[9].substr(28, 44), "      FLG = 0000000000000000       CS = 0033");
    EXPECT_EQ(out.lines[10], "       GS = 0000       SS = 0000");
    EXPECT_EQ(out.lines[11], "");
}

TEST(WriteHexLines, BytesCharactersAndAStopAtUnreadableMemory) {
    long page = ::sysconf(_SC_PAGESIZE);
    auto* mapping = static_cast<uint8_t*>(
        ::mmap(nullptr, page * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(mapping, MAP_FAILED);
    // The last 16 bytes of the first page, so the next line of the dump starts on the page that is
    // made unreadable.
    uint8_t* last = mapping + page - 16;
    std::memcpy(last, "AB\x01\x7f cdefghijklm", 16);
    ::mprotect(mapping + page, page, PROT_NONE);
    Lines out;
    WriteHexLines(&out, 40, reinterpret_cast<uintptr_t>(last));
    ::munmap(mapping, page * 2);
    // 40 bytes round up to (40 + 15) / 16 = 3 lines, but the second can't be read and ends the
    // dump after its message.
    ASSERT_EQ(out.lines.size(), 2u);
    char address[32];
    std::snprintf(address, sizeof address, "%016lX: ", reinterpret_cast<unsigned long>(last));
    EXPECT_EQ(out.lines[0],
              std::string(address) +
                  "41 42 01 7F  20 63 64 65  66 67 68 69  6A 6B 6C 6D  AB.. cdefghijklm");
    std::snprintf(address, sizeof address, "%016lX: ", reinterpret_cast<unsigned long>(last + 16));
    EXPECT_EQ(out.lines[1], std::string(address) + "<can't read from this address>");
}

// Builds a record by hand, with no symbol lookup. The braces zero the fields that are not passed
// in.
FrameRecord Frame(uintptr_t pc, const char* module, const char* symbol, uint32_t displacement,
                  const char* file, uint32_t line) {
    FrameRecord r{};
    r.frame.programCounter = pc;
    std::snprintf(r.moduleName, sizeof r.moduleName, "%s", module);
    std::snprintf(r.symbolName, sizeof r.symbolName, "%s", symbol);
    r.displacement = displacement;
    std::snprintf(r.sourceFile, sizeof r.sourceFile, "%s", file);
    r.line = line;
    return r;
}

TEST(FormatFrameLine, PaddedSymbolAndLineOrTheDbgAddrForm) {
    char line[512];
    FormatFrameLine(Frame(0x40100A, "a.out", "Main()", 10, "main.cpp", 42), line, sizeof line);
    EXPECT_STREQ(line, "000000000040100A a.out        Main()+10 (main.cpp,42)");
    // A displacement of 0 is still printed, while the source part goes when there is neither a
    // file nor a line.
    FormatFrameLine(Frame(0x40100A, "a.out", "Main()", 0, "", 0), line, sizeof line);
    EXPECT_STREQ(line, "000000000040100A a.out        Main()+0");
    // 16 digits, a space and 23 characters of module name make 40, already past column 29, so a
    // single space comes before the symbol.
    FormatFrameLine(Frame(0x40100A, "a-rather-long-module.so", "F", 1, "f.c", 2), line,
                    sizeof line);
    EXPECT_STREQ(line, "000000000040100A a-rather-long-module.so F+1 (f.c,2)");
    // Without a symbol, the displacement and the source line given here must not appear.
    FormatFrameLine(Frame(0x40100A, "a.out", "", 5, "main.cpp", 42), line, sizeof line);
    EXPECT_STREQ(line, "DBG-ADDR<000000000040100A>(\"a.out\")");
}

TEST(FormatModuleLine, GuidAgeStampAndTheBuildIdOnlyWhenThere) {
    ModuleRecord r{};
    r.base = 0x7f0000001000;
    r.sizeOfImage = 0x2000;
    std::snprintf(r.moduleName, sizeof r.moduleName, "libx.so");
    std::snprintf(r.debugFileName, sizeof r.debugFileName, "libx.so");
    // The first groups are stored low byte first: 78 56 34 12 prints as 12345678, bc 9a as 9abc
    // and f0 de as def0.
    const uint8_t guid[16] = {0x78, 0x56, 0x34, 0x12, 0xbc, 0x9a, 0xf0, 0xde,
                              1,    2,    3,    4,    5,    6,    7,    8};
    std::memcpy(r.guid, guid, 16);
    char line[1024];
    FormatModuleLine(r, line, sizeof line);
    EXPECT_STREQ(line,
                 "DBG-MODULE<00007F0000001000 00002000 \"libx.so\" \"libx.so\" 0 "
                 "{12345678-9abc-def0-0102030405060708} 0 0>");
    r.signature = 7;
    r.age = 3;
    r.timeStamp = 99;
    r.stampBuildId = 0xabc;
    FormatModuleLine(r, line, sizeof line);
    EXPECT_NE(std::string(line).find("\" 7 {"), std::string::npos);
    // The stamp is padded to 8 characters: one separating space and five of padding stand before
    // abc.
    EXPECT_NE(std::string(line).find("} 3 99      abc>"), std::string::npos) << line;
}

TEST(EnumerateModules, TheProgramWithItsBuildIdFirst) {
    ModuleRecord first{};
    // The callback copies the record, which the walk reuses, and stops at the first module.
    // Stopping early is not a failure, so the result is still true.
    EXPECT_TRUE(EnumerateModules(
        [](const ModuleRecord& r, void* out) {
            *static_cast<ModuleRecord*>(out) = r;
            return false;
        },
        &first));
    EXPECT_STREQ(first.moduleName, "zelvarn_debug_test");
    EXPECT_GT(first.gnuBuildIdSize, 0u);
    EXPECT_EQ(std::memcmp(first.guid, first.gnuBuildId, 16), 0);
    EXPECT_EQ(first.stampBuildId, 0u);
    ModuleRecord again{};
    EXPECT_TRUE(ReadModuleInfo(first.base, &again));
    EXPECT_EQ(again.sizeOfImage, first.sizeOfImage);
    // 256 MiB above the program's base, where no module is expected to start.
    EXPECT_FALSE(ReadModuleInfo(first.base + 4096 * 1024 * 64ul, &again));
}

std::atomic<bool> g_release{false};

TEST(CaptureThreadStacks, TheCallerFirstAndAtMostTheMaximum) {
    g_release = false;
    std::vector<std::thread> threads;
    // With the caller that makes 106 threads, more than the 100 slots, so the limit must take
    // effect.
    for (int i = 0; i < 105; ++i) {
        threads.emplace_back([] {
            while (!g_release.load()) ::usleep(1000);
        });
    }
    static ThreadStack stacks[100];
    int count = CaptureThreadStacks(stacks, 100);
    // Uses the same slots again, so the caller's frames checked below come from this second call.
    int three = CaptureThreadStacks(stacks + 0, 3);
    g_release = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(count, 100);
    EXPECT_EQ(three, 3);
    EXPECT_GT(stacks[0].count, 1u);
    // A null array or a maximum of 0 captures nothing, not even the caller.
    EXPECT_EQ(CaptureThreadStacks(nullptr, 5), 0);
    EXPECT_EQ(CaptureThreadStacks(stacks, 0), 0);
}

TEST(ReportHandler, WritesThePrivateReportAndKeepsItsPath) {
    zvtest::TempDir dir;
    ErrorTexts texts{};
    std::snprintf(texts.reportsFolder, sizeof texts.reportsFolder, "%s", dir.str().c_str());
    std::snprintf(texts.timeStamp, sizeof texts.timeStamp, "2026-12-18 01.45.53");
    std::snprintf(texts.shortText, sizeof texts.shortText, "SHORT");
    std::snprintf(texts.dialogText, sizeof texts.dialogText, "line one\nline two\n");
    platform::crash::Registers registers;
    // Taken inside this test, so a walk from these registers passes through the test's own
    // function, whose name is looked for in the report below.
    platform::crash::ReadCurrentRegisters(&registers);
    CrashContext context;
    ClearCrashContext(&context);
    CaptureRegisters(&context, registers);
    context.crashedThreadId = 1;
    ErrorEvent event;
    event.texts = &texts;
    event.context = &context;
    ReportHandler(&event);
    std::string path = dir.str() + "/2026-12-18 01.45.53 Crash.txt";
    EXPECT_EQ(std::string(ReportPath()), path);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask keeps the permission bits and drops the file type: only the owner may read and
    // write.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    std::string text = zvtest::ReadFile(path);
    // The first CRLF ends the header's last line and the second opens the dialog text. That text
    // ends with LF, so no empty line comes before the next key.
    EXPECT_NE(text.find("\r\n\r\nline one\r\nline two\r\n<Application:>"), std::string::npos);
    EXPECT_NE(text.find("<Scrutor.Summary:>\r\nSHORT\r\n<:Scrutor.Summary>"), std::string::npos);
    EXPECT_NE(text.find("ReportHandler_WritesThePrivateReportAndKeepsItsPath"), std::string::npos)
        << "the crash stack, walked from the registers";
    EXPECT_NE(text.find("Thread 1/"), std::string::npos);

    // A folder that cannot be written still leaves the path set for the reporter.
    std::snprintf(texts.reportsFolder, sizeof texts.reportsFolder, "%s/missing", dir.str().c_str());
    // The second call must replace the path left by the first, though this time no file can be
    // created.
    ReportHandler(&event);
    EXPECT_EQ(std::string(ReportPath()), dir.str() + "/missing/2026-12-18 01.45.53 Crash.txt");
}

}  // namespace
}  // namespace Zelvarn::Debug
