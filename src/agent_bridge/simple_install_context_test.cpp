/*
 * Runs the install context against a fake agent client, GUI and clock. Most tests run the wait on
 * a second thread while the test thread plays the agent and the user, then check the requests the
 * client recorded. Resends are provoked by moving the fake clock. A test waits for the expected
 * number of calls before it ends the wait, because a quit can end the loop with an answer still
 * unsent.
 */
#include "agent_bridge/simple_install_context.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "agent/records/request_bodies.h"
#include "agent_bridge/agent_client_fake.h"
#include "core/time/time.h"
#include "support/clock_fake.h"
#include "support/gui_controller_fake.h"

namespace {

using Bootstrapper::SimpleInstallContext;

// Leaves the chosen folder and language empty, so the context can answer by itself. The default
// folder ends in a backslash because the context adds no separator.
void SilentForm(Agent::InstallForm& form) {
    form.gameDir.defaultFolder = "C:\\Games\\";
    form.gameDir.folderName = "Halvane";
    form.gameDir.requiredSpace = 50000000;
    form.language.defaults = {"zhCN", "enUS"};
}

// A form that already holds a folder, a licence answer and a chosen language.
void AnsweredForm(Agent::InstallForm& form) {
    // Starts from the silent form, then sets each thing the silent step looks for, so that step
    // has nothing to fill.
    SilentForm(form);
    form.gameDir.chosenFolder = "C:\\Games\\Halvane";
    form.gameDir.error = 801;
    form.eula.accepted = true;
    form.language.chosen = {"zhCN"};
}

// The waiting thread holds a reference to a context local to the test, so it must be joined before
// that context leaves its scope. A std::thread destroyed while still joinable terminates the
// process.
class InstallContextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Zelvarn::Time::Shutdown();
        // Without the counter, time follows systemTime, which Advance moves.
        clock_.counterAvailable = false;
    }
    void TearDown() override { Zelvarn::Time::Shutdown(); }

    // The system time counts units of 100 ns, ten million to the second, so Advance(6) adds
    // 60,000,000.
    void Advance(int64_t seconds) { clock_.systemTime += uint64_t(seconds) * 10'000'000; }

    // Runs the wait on a thread of its own until the test ends it.
    void StartWait(SimpleInstallContext& context) {
        waiter_ = std::thread([&] {
            context.WaitForInstallConfiguration([this] { return stop_.load(); });
            waitEnded_ = true;
        });
    }
    void EndWait() {
        stop_ = true;
        // Quit is tested at the head of every turn, while stop is asked only on a quiet one. The
        // joinable check lets this run when no thread is waiting.
        gui_.RequestQuit();
        if (waiter_.joinable()) waiter_.join();
    }

    zvtest::FakeClock clock_;
    zvtest::FakeGuiController gui_;
    zvtest::FakeAgentClient client_;
    std::thread waiter_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> waitEnded_{false};
};

TEST_F(InstallContextTest, AnEmptyFirstFormIsAnsweredWithTheDefaultsWithoutShowingIt) {
    SimpleInstallContext context("", &client_, &gui_, "halvane", "U", "Hlv", "zhCN", "CN");
    StartWait(context);
    Agent::InstallForm form;
    SilentForm(form);
    context.PostInstallForm(form);
    ASSERT_TRUE(client_.WaitForCalls("SetLocalRequestInfo", 1));
    EndWait();

    auto request = client_.Calls("SetLocalRequestInfo")[0].request;
    ASSERT_TRUE(request);
    EXPECT_EQ(request->installFolder, "C:\\Games\\Halvane");
    EXPECT_EQ(request->primaryLanguage, "zhCN");
    EXPECT_EQ(request->languages, (std::vector<std::string>{"zhCN", "enUS"}));
    EXPECT_TRUE(request->licenceAccepted);
    EXPECT_EQ(request->shortcut, "all");
    // A silent answer posts nothing to the UI queue.
    EXPECT_EQ(gui_.PendingUiTasks(), 0u);

    // No setup archive: the body names the download with an empty value.
    std::string body;
    Agent::WriteInstallFormAnswers(body, *request);
    EXPECT_NE(body.find("\"tome_torrent\""), std::string::npos) << body;
    EXPECT_EQ(body.find("\"tome_path\""), std::string::npos) << body;
}

TEST_F(InstallContextTest, SilentStepsFillOnlyWhatTheRequestLacks) {
    SimpleInstallContext context("/media/disc/SetupWin.tvk", &client_, &gui_, "halvane", "U", "Hlv",
                                 "zhCN", "CN");
    EXPECT_EQ(context.GetInstallType(), Agent::kInstallDisc);
    context.AddLanguage("enUS");
    // Differs from the first only in case, so it isn't added again.
    context.AddLanguage("ENUS");
    context.SetInstallFolder("/opt/Halvane");
    Agent::InstallForm form;
    SilentForm(form);
    form.tomePath.torrent = "magnet";
    EXPECT_TRUE(context.TryCompleteSilently(form));
    auto request = context.Snapshot();
    EXPECT_EQ(request->installFolder, "/opt/Halvane");
    // The form's defaults, zhCN and enUS, are not merged in, because the request already had a
    // language.
    EXPECT_EQ(request->languages, std::vector<std::string>{"enUS"});
    EXPECT_EQ(request->primaryLanguage, "enUS");
    // The torrent has replaced the disc path, so the kind went from 1 to 0.
    EXPECT_EQ(request->tomeKind, 0);
    EXPECT_EQ(request->tomeValue, "magnet");

    // The tome alone fills nothing.
    Agent::InstallForm answered;
    AnsweredForm(answered);
    answered.tomePath.torrent = "magnet";
    EXPECT_FALSE(context.TryCompleteSilently(answered));
}

TEST_F(InstallContextTest, AFormItCannotAnswerGoesToTheWindowAndIsResentEveryFiveSeconds) {
    SimpleInstallContext context("", &client_, &gui_, "halvane", "U", "Hlv", "zhCN", "CN");
    Agent::InstallForm form;
    AnsweredForm(form);
    context.PostInstallForm(form);
    ASSERT_EQ(gui_.RunUiTasks(), 1u);
    ASSERT_EQ(gui_.ShownForms().size(), 1u);
    Bootstrapper::InstallFormInfo shown = gui_.ShownForms()[0];
    EXPECT_EQ(shown.installFolder, "C:\\Games\\Halvane");
    EXPECT_EQ(shown.shownLocation, "C:\\Games\\Halvane");
    EXPECT_EQ(shown.folderName, "Halvane");
    EXPECT_EQ(shown.requiredSpace, 50000000u);
    EXPECT_EQ(shown.errorCode, 801);

    // Confirmed before the wait begins: the flag and the signal are both kept, so its first turn
    // sends the final answers.
    context.Confirm();
    StartWait(context);
    ASSERT_TRUE(client_.WaitForCalls("SetLocalRequestInfo", 1));
    EXPECT_TRUE(client_.Calls("SetLocalRequestInfo")[0].request->finalized);
    // 12 s without a callback: two more sends, each no longer final.
    for (size_t sends = 2; sends <= 3; ++sends) {
        // Six seconds, because a resend needs strictly more than five since the last. The resend
        // then takes the new time as its start, so each step yields exactly one.
        Advance(6);
        ASSERT_TRUE(client_.WaitForCalls("SetLocalRequestInfo", sends));
        EXPECT_FALSE(client_.Calls("SetLocalRequestInfo")[sends - 1].request->finalized);
    }
    EXPECT_FALSE(waitEnded_);
    EndWait();
    // One confirmed send and two timed ones; ending the wait adds none.
    EXPECT_EQ(client_.Calls("SetLocalRequestInfo").size(), 3u);
}

TEST_F(InstallContextTest, OnlyChangedChoicesAreSent) {
    SimpleInstallContext context("", &client_, &gui_, "halvane", "U", "Hlv", "zhCN", "CN");
    StartWait(context);
    context.SetInstallFolder("C:\\Games\\X");
    ASSERT_TRUE(client_.WaitForCalls("SetLocalRequestInfo", 1));
    // The same folder in other case is neither stored nor sent, so the second request below still
    // has the first spelling.
    context.SetInstallFolder("c:\\games\\x");
    context.SetShortcutOption(true);  // "all" already
    context.SetShortcutOption(false);
    ASSERT_TRUE(client_.WaitForCalls("SetLocalRequestInfo", 2));
    // Long enough for two more polls of 100 ms, so a surplus send would show in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EndWait();
    auto sends = client_.Calls("SetLocalRequestInfo");
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[1].request->installFolder, "C:\\Games\\X");
    std::string body;
    Agent::WriteInstallFormAnswers(body, *sends[1].request);
    EXPECT_NE(body.find("\"none\""), std::string::npos) << body;
}

TEST_F(InstallContextTest, TheWaitEndsWhenTheInstallStartsOnQuitAndOnTheStopFlag) {
    {
        SimpleInstallContext context("", &client_, &gui_, "halvane", "U", "Hlv", "zhCN", "CN");
        StartWait(context);
        context.OnFormAccepted();
        // Joined without stop or quit, so only the started install can have ended the wait.
        waiter_.join();
        EXPECT_TRUE(waitEnded_);
        gui_.RunUiTasks();
        EXPECT_EQ(gui_.RequestedUiState(), Bootstrapper::UISTATE_RUNNING_INSTALL_PROGRESS);
    }
    {
        SimpleInstallContext context("", &client_, &gui_, "halvane", "U", "Hlv", "zhCN", "CN");
        stop_ = true;
        // Runs on the test's own thread. Quit hasn't been requested yet, so it is the stop flag
        // that ends it, on the first quiet turn.
        context.WaitForInstallConfiguration([this] { return stop_.load(); });
    }
    {
        SimpleInstallContext context("", &client_, &gui_, "halvane", "U", "Hlv", "zhCN", "CN");
        // All three blocks share gui_, so the quit request comes last; earlier it would end the
        // other waits too.
        gui_.RequestQuit();
        // An empty stop function is allowed, as the wait checks it before calling. Here quit ends
        // the loop before its first turn.
        context.WaitForInstallConfiguration(nullptr);
    }
}

}  // namespace
