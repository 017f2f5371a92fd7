/*
 * Checks the texts, names, folders and shared state of crash reporting without raising a real
 * fault. The formatter tests fill an ErrorEvent and ErrorTexts by hand and compare the output; the
 * folder and reporter tests work on real files in a temporary directory. The handler table and the
 * claimed event belong to the whole process, so the tests that touch them depend on the state left
 * by others: installation runs in a child process, and a claimed event is given back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <string>

#include "debug/error_report.h"
#include "support/temp_dir.h"

namespace Zelvarn::Debug {
namespace {

namespace fs = std::filesystem;

std::string Name(uint32_t code) {
    char out[40];
    ExceptionName(code, out, sizeof out);
    return out;
}

TEST(ExceptionName, TheTableAndUnknownOthers) {
    EXPECT_EQ(Name(0xC0000005), "ACCESS_VIOLATION");
    EXPECT_EQ(Name(0x80000001), "GUARD_PAGE");
    EXPECT_EQ(Name(0xC00000FD), "STACK_OVERFLOW");
    EXPECT_EQ(Name(0xC0000096), "PRIV_INSTRUCTION");
    // Codes outside the table share one fallback name.
    EXPECT_EQ(Name(0xE06D7363), "unknown exception");
    EXPECT_EQ(Name(0x40000015), "unknown exception");
    // Seven bytes hold six characters and the terminator, so "ACCESS_VIOLATION" is cut to
    // "ACCESS".
    char small[7];
    ExceptionName(0xC0000005, small, sizeof small);
    EXPECT_STREQ(small, "ACCESS");
}

TEST(FormatException, DescriptionAndTheAccessViolationSentence) {
    ExceptionRecord record;
    record.code = 0xC0000005;
    record.address = 0x401000;
    record.parameterCount = 2;
    // The second parameter is the memory address that the sentence quotes; the first, set in the
    // loop below, selects its last word.
    record.parameters[1] = 0x10;
    char text[256];
    FormatExceptionDescription(record, 0x33, text, sizeof text);
    EXPECT_STREQ(text, "0xC0000005 (ACCESS_VIOLATION) at 0033:0000000000401000");

    struct Case {
        uintptr_t access;
        const char* word;
    } cases[] = {{0, "read"}, {1, "written"}, {8, "executed"}, {2, "written"}};
    for (const Case& c : cases) {
        record.parameters[0] = c.access;
        FormatExceptionDetail(record, text, sizeof text);
        EXPECT_EQ(std::string(text),
                  "The instruction at \"0x0000000000401000\" referenced memory at "
                  "\"0x0000000000000010\".\nThe memory could not be " +
                      std::string(c.word) + ".");
    }
    // The sentence needs both parameters. With a count of 1 the text must come out empty, although
    // the array still holds the old values; this also shows that the buffer is overwritten and
    // does not keep the previous sentence.
    record.parameterCount = 1;
    FormatExceptionDetail(record, text, sizeof text);
    EXPECT_STREQ(text, "");
    // Two parameters are not enough by themselves: another exception code gives no sentence
    // either.
    record.code = 0xC0000094;
    record.parameterCount = 2;
    FormatExceptionDetail(record, text, sizeof text);
    EXPECT_STREQ(text, "");
}

TEST(FormatShortErrorText, DescriptionLineCodeAndTitleCutAt127) {
    ErrorTexts texts{};
    std::snprintf(texts.title, sizeof texts.title, "ERROR #1 (0x13370001) Fatal Exception");
    // The event keeps its default code 0x13370001, whose low 16 bits give the "error 1" expected
    // below, and its default line of -1, which leaves out the bracketed line number.
    ErrorEvent event;
    event.texts = &texts;
    event.description = "0xC0000005 (ACCESS_VIOLATION) at 0033:0000000000401000";
    char out[128];
    FormatShortErrorText(event, out, sizeof out);
    EXPECT_STREQ(out,
                 "0xC0000005 (ACCESS_VIOLATION) at 0033:0000000000401000 : error 1: "
                 "ERROR #1 (0x13370001) Fatal Exception");
    // A line above zero is put in brackets straight after the description, with no space before
    // it.
    event.line = 42;
    FormatShortErrorText(event, out, sizeof out);
    EXPECT_NE(std::string(out).find("0000000000401000(42) : error 1: "), std::string::npos);

    // The event stores only the pointer, so the string has to outlive the formatting call.
    std::string longText(200, 'x');
    event.description = longText.c_str();
    FormatShortErrorText(event, out, sizeof out);
    // The description is limited to 127 characters and so fills the 128-byte buffer by itself. The
    // pieces after it find no room and are dropped, leaving neither a code nor a title.
    EXPECT_EQ(std::string(out), std::string(127, 'x'));
}

TEST(FormatDialogText, TheFivePieces) {
    ErrorTexts texts{};
    std::snprintf(texts.title, sizeof texts.title, "ERROR #1 (0x13370001) Fatal Exception");
    std::snprintf(texts.programPath, sizeof texts.programPath, "/opt/setup/Setup");
    CrashContext context;
    // A short id shows the padding to eight hex digits: 0x1234 is printed as 0x00001234.
    context.crashedThreadId = 0x1234;
    ErrorEvent event;
    event.texts = &texts;
    event.context = &context;
    event.description = "DESC";
    event.detail = "DETAIL";
    char out[2048];
    FormatDialogText(event, out, sizeof out);
    // The whole text is compared, which pins down the tabs after the labels and the blank lines
    // around the detail as well as the order of the pieces.
    EXPECT_STREQ(out,
                 "This application has encountered a critical error:\n\n"
                 "ERROR #1 (0x13370001) Fatal Exception\n"
                 "Program:\t/opt/setup/Setup\n"
                 "Exception:\tDESC\n"
                 "\nDETAIL\n\n"
                 "Crashed Thread:\t0x00001234\n");
}

TEST(ReportNames, TimeStampAndFileNames) {
    char stamp[64];
    MakeTimeStamp(stamp, sizeof stamp);
    // The clock decides the digits, so only the shape is tested. Dots separate the parts of the
    // time because the stamp becomes part of a file name.
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d)")))
        << stamp;

    ErrorTexts texts{};
    std::snprintf(texts.timeStamp, sizeof texts.timeStamp, "2026-12-18 01.45.53");
    ErrorEvent event;
    event.texts = &texts;
    // The array starts out as the folder and is replaced by the full name, with the missing
    // separator put in by the join.
    char path[kPathSize] = "/opt/setup/Errors";
    ASSERT_TRUE(MakeReportFileName(event, "Crash", "dmp", path));
    EXPECT_STREQ(path, "/opt/setup/Errors/2026-12-18 01.45.53 Crash.dmp");

    // The folder takes 251 characters and "2026-12-18 01.45.53 Crash.txt" another 29. With the
    // separator that makes 281, more than the 259 that fit, so the call fails and the folder is
    // wiped from path too.
    std::string deep(250, 'd');
    std::snprintf(path, sizeof path, "/%s", deep.c_str());
    EXPECT_FALSE(MakeReportFileName(event, "Crash", "txt", path));
    EXPECT_STREQ(path, "");
}

TEST(GetProgramPathParts, NameWithoutExtensionPathAndFolder) {
    char name[64], path[kPathSize], folder[kPathSize];
    GetProgramPathParts(name, path, folder);
    // The link gives the running program's path independently of the code under test. The
    // comparison assumes that this path is shorter than kPathSize, since a longer one would leave
    // the outputs empty.
    fs::path self = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(std::string(path), self.string());
    EXPECT_EQ(std::string(folder), self.parent_path().string() + "/");
    EXPECT_EQ(std::string(name), self.stem().string());
    // With three null outputs the call has nothing to write and must simply return.
    GetProgramPathParts(nullptr, nullptr, nullptr);
}

mode_t ModeOf(const fs::path& path) {
    // Zeroed first, so a failed lstat yields mode 0 and the comparison with 0700 fails. Because
    // lstat does not follow links, a link in the folder's place would show its own mode.
    struct stat info {};
    ::lstat(path.c_str(), &info);
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
    return info.st_mode & 07777;
}

TEST(CreateErrorsFolder, PrivateFolderElseTheProgramFolder) {
    zvtest::TempDir dir;
    ErrorTexts texts{};
    std::snprintf(texts.programFolder, sizeof texts.programFolder, "%s/", dir.str().c_str());
    CreateErrorsFolder(&texts);
    EXPECT_EQ(std::string(texts.reportsFolder), dir.str() + "/Errors");
    EXPECT_EQ(ModeOf(dir / "Errors"), 0700u);

    // The folder is still empty, so a plain remove clears the name for the link.
    fs::remove(dir / "Errors");
    fs::create_directory(dir / "other");
    // A link called "Errors" is refused even though it leads to a real directory; reports would
    // otherwise land wherever it points. The program folder is used in its place.
    fs::create_directory_symlink(dir / "other", dir / "Errors");
    CreateErrorsFolder(&texts);
    EXPECT_EQ(std::string(texts.reportsFolder), dir.str() + "/");

    // The parent does not exist, so "Errors" cannot be made in it. The fallback copies the program
    // folder as it stands, without checking that it exists.
    std::snprintf(texts.programFolder, sizeof texts.programFolder, "%s/missing/",
                  dir.str().c_str());
    CreateErrorsFolder(&texts);
    EXPECT_EQ(std::string(texts.reportsFolder), dir.str() + "/missing/");
}

TEST(FindErrorReporter, TheFirstNameThatExists) {
    zvtest::TempDir dir;
    // The "agent" directory has to exist for "../" to be resolved through it.
    fs::create_directories(dir / "agent");
    ErrorReportConfig config{};
    const char* const names[] = {"ZelvarnError.exe", "../ZelvarnError.exe"};
    std::string folder = (dir / "agent").string() + "/";
    FindErrorReporter(&config, names, folder.c_str());
    // Neither file exists yet, so the path stays empty.
    EXPECT_STREQ(config.reporterPath, "");

    zvtest::WriteFile(dir / "ZelvarnError.exe", "x");
    FindErrorReporter(&config, names, folder.c_str());
    // The second name matches. The path is kept as joined, with "../" still in it, so the expected
    // text is not a normalised one.
    EXPECT_EQ(std::string(config.reporterPath), folder + "../ZelvarnError.exe");

    zvtest::WriteFile(dir / "agent" / "ZelvarnError.exe", "x");
    FindErrorReporter(&config, names, folder.c_str());
    // Both files exist now, and the earlier name in the list wins over the one found before.
    EXPECT_EQ(std::string(config.reporterPath), folder + "ZelvarnError.exe");
}

TEST(InitErrorReportConfig, ProjectIdsAndTheProgramFolder) {
    ErrorReportConfig config;
    // The filler makes leftovers visible: a field that was not cleared would hold 0x55 bytes
    // instead of an empty text or zero.
    std::memset(&config, 0x55, sizeof config);
    InitErrorReportConfig(&config, 19150001, 2421);
    EXPECT_STREQ(config.projectName, "Bootstrapper");
    EXPECT_EQ(config.projectId, 19150001);
    EXPECT_EQ(config.build, 2421);
    EXPECT_STREQ(config.reporterPath, "");
    EXPECT_STREQ(config.secondName, "");
    EXPECT_EQ(config.scrutorProjectId, 0);
    fs::path self = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(std::string(config.programFolder), self.parent_path().string() + "/");
}

// In a child of its own: installing sets the process's handlers for good.
TEST(InstallCrashHandler, OnceThenOnlyTheReporterPathChanges) {
    // The child reports through its exit code, 0 when each check held. After the three handlers,
    // 15 - 3 = 12 more are accepted and the next is refused; a null handler takes a place like
    // another. Filling the child's table leaves the parent's untouched, which the fifteen
    // registrations of the AddErrorHandler test rely on.
    EXPECT_EXIT(
        {
            ErrorReportConfig first{};
            std::snprintf(first.projectName, sizeof first.projectName, "First");
            std::snprintf(first.reporterPath, sizeof first.reporterPath, "/a/ZelvarnError.exe");
            first.build = 1;
            InstallCrashHandler(&first);
            ErrorReportConfig second{};
            std::snprintf(second.projectName, sizeof second.projectName, "Second");
            std::snprintf(second.reporterPath, sizeof second.reporterPath, "/b/ZelvarnError.exe");
            second.build = 2;
            InstallCrashHandler(&second);
            const ErrorReportConfig& installed = InstalledErrorReportConfig();
            bool ok = std::strcmp(installed.projectName, "First") == 0 && installed.build == 1 &&
                      std::strcmp(installed.reporterPath, "/b/ZelvarnError.exe") == 0;
            // The three handlers took three of the fifteen places.
            for (int i = 0; i < kMaxErrorHandlers - 3; ++i) ok = ok && AddErrorHandler(nullptr);
            ok = ok && !AddErrorHandler(nullptr);
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

void NoHandler(ErrorEvent*) {}

TEST(AddErrorHandler, FifteenAndNoMore) {
    // The same function may be registered repeatedly, since duplicates are not looked for. The
    // table must be empty at this point and stays full afterwards, as there is no call to remove a
    // handler.
    for (int i = 0; i < kMaxErrorHandlers; ++i) EXPECT_TRUE(AddErrorHandler(&NoHandler)) << i;
    EXPECT_FALSE(AddErrorHandler(&NoHandler));
    // A refused call takes its increment back, so this one meets the same full table as the call
    // before it.
    EXPECT_FALSE(AddErrorHandler(&NoHandler));
}

TEST(ErrorEvent, OneOwnerAtATimeAndResetWhenClaimed) {
    ErrorEvent* event = BeginErrorEvent();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->code, 0x13370001u);
    EXPECT_EQ(event->exitCode, 1u);
    EXPECT_EQ(event->line, -1);
    ASSERT_NE(event->texts, nullptr);
    // A leftover title, to be looked for after the next claim.
    std::snprintf(event->texts->title, sizeof event->texts->title, "old");
    // The same thread asks again and is refused: ownership is not counted, so one EndErrorEvent is
    // enough to release it.
    EXPECT_EQ(BeginErrorEvent(), nullptr);
    EXPECT_NE(ErrorEventOwner(), 0u);
    EndErrorEvent(event);
    EXPECT_EQ(ErrorEventOwner(), 0u);
    ErrorEvent* again = BeginErrorEvent();
    // There is a single static event, so a new claim returns the same address with its contents
    // reset.
    ASSERT_EQ(again, event);
    EXPECT_STREQ(again->texts->title, "");
    // Given back so that a later claim in this process does not get null.
    EndErrorEvent(again);
}

}  // namespace
}  // namespace Zelvarn::Debug
