/*
 * Runs the dialogs against shell scripts that take the place of zenity and xmessage, so no window
 * opens. The fixture points PATH at a temporary folder, Helper writes a script there, and Read
 * fetches what that script recorded about its arguments and input. A test without a call to Helper
 * therefore sees a machine with neither program. The last test needs no scripts and covers the
 * headless answers and the small helpers.
 */
#include "platform/dialogs/dialogs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace platform::dialogs {
namespace {

namespace fs = std::filesystem;

// Stand-ins for zenity and xmessage on a PATH of their own: each writes its arguments, one a
// line, and its standard input into files, and answers what the test scripted.
class DialogHelpers : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        oldPath_ = path ? path : "";
        setenv("PATH", dir_.path().c_str(), 1);  // only the stand-ins
    }
    void TearDown() override { setenv("PATH", oldPath_.c_str(), 1); }

    void Helper(const std::string& name, const std::string& answer, int status = 0) {
        const fs::path script = dir_.path() / name;
        std::ofstream(script) << "#!/bin/sh\n"
                              << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (dir_.path() / (name + ".args")).string() << "'\n"
                              << "/bin/cat > '" << (dir_.path() / (name + ".stdin")).string() << "'\n"
                              << "printf '%s' '" << answer << "'\n"
                              << "exit " << status << "\n";
        // The search on PATH asks for execute permission, so a script without this bit would count
        // as missing.
        chmod(script.c_str(), 0755);
    }
    std::string Read(const std::string& file) {
        std::ifstream in(dir_.path() / file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    zvtest::TempDir dir_;
    std::string oldPath_;
};

TEST_F(DialogHelpers, TheMessageIsOneArgumentOfZenityNeverShellText) {
    Helper("zenity", "");
    // The text mixes a leading dash, command substitution, quotes and markup; it must arrive
    // unchanged as the single argument after --text.
    const std::string text = "-x $(touch pwned) `id`; \"quoted\" <b>bold</b>";
    DesktopDialogs().ShowMessage("Kelvorn Setup", text);
    EXPECT_EQ(Read("zenity.args"), "--warning\n--no-markup\n--title\nKelvorn Setup\n--text\n" + text + "\n");
    EXPECT_FALSE(fs::exists(dir_.path() / "pwned"));
}

TEST_F(DialogHelpers, WithoutZenityXmessageReadsTheTextOnItsInput) {
    Helper("xmessage", "");
    const std::string text = "-geometry 1x1 a leading dash is no option";
    DesktopDialogs().ShowMessage("Caption", text);
    EXPECT_EQ(Read("xmessage.args"), "-title\nCaption\n-center\n-file\n-\n");
    EXPECT_EQ(Read("xmessage.stdin"), text);
}

// A helper that ends without reading its input (xmessage without a display) must not take
// this process with it through SIGPIPE.
TEST_F(DialogHelpers, AHelperThatEndsWithoutReadingLeavesTheProgramRunning) {
    const fs::path script = dir_.path() / "xmessage";
    std::ofstream(script) << "#!/bin/sh\nexit 1\n";
    chmod(script.c_str(), 0755);
    const std::string text(1u << 20, 'x');  // more than a pipe holds
    // Status 1 shows that the broken write did not hide the helper's own exit status: the loop
    // stops at EPIPE and the child is still reaped.
    EXPECT_EQ(RunHelper("xmessage", {}, text, nullptr), 1);
    DesktopDialogs().ShowMessage("Caption", text);
}

TEST_F(DialogHelpers, TheFolderPickerTakesOneLineAndACancelOrNoZenity) {
    std::string chosen;
    // No script exists yet, so this is the case without zenity. The next line adds one, and the
    // same dialogs object finds it because PATH is searched on each call.
    EXPECT_EQ(DesktopDialogs().PickFolder("/start", "Title", "OK", chosen), PickResult::kUnavailable);
    Helper("zenity", "/home/user/Games\nsecond line\n");
    EXPECT_EQ(DesktopDialogs().PickFolder("/start", "Title", "Select", chosen), PickResult::kChosen);
    EXPECT_EQ(chosen, "/home/user/Games");
    // The start folder "/start" arrives with a slash added, and the label follows the title.
    EXPECT_EQ(Read("zenity.args"),
              "--file-selection\n--directory\n--title\nTitle\n--ok-label\nSelect\n--filename=/start/\n");
    Helper("zenity", "", 1);  // cancelled
    // A value set beforehand shows that a cancel leaves the caller's string alone.
    chosen = "kept";
    EXPECT_EQ(DesktopDialogs().PickFolderLegacy("/start", "Title", chosen), PickResult::kCancelled);
    EXPECT_EQ(chosen, "kept");
}

TEST(HeadlessDialogs, AnswerAtOnce) {
    std::string chosen;
    HeadlessDialogs().ShowMessage("Caption", "text");
    EXPECT_EQ(HeadlessDialogs().PickFolder("/", "t", "ok", chosen), PickResult::kUnavailable);
    EXPECT_EQ(HeadlessDialogs().PickFolderLegacy("/", "t", chosen), PickResult::kCancelled);
    EXPECT_EQ(RunHelper("no-such-helper-program", {}, "", nullptr), -1);
    EXPECT_EQ(FirstLine("a\r\nb"), "a");
}

}  // namespace
}  // namespace platform::dialogs
