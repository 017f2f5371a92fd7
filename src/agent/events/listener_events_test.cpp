/*
 * Checks which events ListenerEvents forwards, to whom and in what order. Two listeners, an
 * install context and a uid book write every call they hear as a line into one shared log, so the
 * order between them is visible as well. A table raises one event per row on a fresh fixture and
 * compares the whole log, which also catches calls that should not have happened.
 */
#include "agent/events/listener_events.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace Agent {
namespace {

using Log = std::vector<std::string>;

// Writes "<name>:<event> <arguments>" for every call it hears.
class RecordingListener : public AgentListener {
  public:
    // The log is held by reference and shared with the other recorders, so it must outlive this
    // listener.
    RecordingListener(std::string name, Log& log) : name_(std::move(name)), log_(log) {}

    void OnExpectedGamesReported() override { Add("expected"); }
    void OnResultCode(const std::string& uid, int32_t code) override {
        Add("result " + uid + " " + std::to_string(code));
    }
    void OnAgentError(const AgentErrorData& e) override {
        Add("error " + e.target + " " + std::to_string(e.code));
    }
    void OnCodeCleared(const std::string& uid, int32_t code) override {
        Add("cleared " + uid + " " + std::to_string(code));
    }
    void OnInstallFormAccepted(const std::string& uid) override { Add("accepted " + uid); }
    // The record itself is not logged; the line only proves that the right one of the two progress
    // calls was chosen.
    void OnInstallProgress(const std::string& uid, Scoped<InstallProgressInfo>) override {
        Add("progress " + uid);
    }
    void OnOperationStatus(const std::string& uid, AgentOpType type,
                           OperationStatus status) override {
        // Both enums are logged as numbers, so the table row for kOpRegister and kStatusFinished
        // expects "10 0".
        Add("status " + uid + " " + std::to_string(type) + " " + std::to_string(status));
    }
    void OnGamesList(const std::vector<std::string>& uids) override {
        Add("games " + std::to_string(uids.size()));
    }
    void OnGameData(const std::string& uid, Scoped<GameData>) override { Add("data " + uid); }
    void OnGameNotInstalled(const std::string& uid) override { Add("notinstalled " + uid); }
    void OnPlayableVersion(const std::string& uid, const std::string& v) override {
        Add("playableversion " + uid + " " + v);
    }
    void OnInstallStarted(const std::string& uid, bool n) override {
        // The bool is promoted to int and appears as 1 or 0, as in "started wow 1".
        Add("started " + uid + " " + std::to_string(n));
    }
    void OnInstallFinished(const std::string& uid, bool n) override {
        Add("finished " + uid + " " + std::to_string(n));
    }
    void OnInstallFailed(const std::string& uid, bool n) override {
        Add("failed " + uid + " " + std::to_string(n));
    }
    void OnInstallWaiting(const std::string& uid) override { Add("waiting " + uid); }
    void OnInstallWaitingEnded(const std::string& uid) override { Add("waitended " + uid); }
    void OnBackfillStarted(const std::string& uid) override { Add("bfstarted " + uid); }
    void OnBackfillFinished(const std::string& uid) override { Add("bffinished " + uid); }
    void OnGamePlayable(const std::string& uid) override { Add("playable " + uid); }
    void OnLauncherInstallFinished(const std::string& uid, const std::string& v) override {
        Add("launcherfinished " + uid + " " + v);
    }
    void OnBackfillProgress(const std::string& uid, Scoped<InstallProgressInfo>) override {
        Add("bfprogress " + uid);
    }

  private:
    // The name in front tells the listeners apart, giving lines such as "a:started wow 1".
    void Add(const std::string& text) { log_.push_back(name_ + ":" + text); }
    std::string name_;
    Log& log_;
};

// Logs under "ctx:" the calls made to an install context. The text getters return nothing of use
// because ListenerEvents does not ask for them.
class RecordingContext : public InstallContext {
  public:
    explicit RecordingContext(Log& log) : log_(log) {}
    std::string Uid() override { return "wow"; }
    std::string PatchUrl() override { return {}; }
    std::string Product() override { return {}; }
    std::string DatasetTag() override { return {}; }
    std::string SpareText() override { return {}; }
    InstallType GetInstallType() override { return kInstallDownload; }
    void OnRegistered() override { log_.push_back("ctx:registered"); }
    void OnInstallForm(Scoped<InstallForm> form) override {
        // Tells a real form from an empty handle, so a form lost on the way would change the line.
        log_.push_back(form ? "ctx:form" : "ctx:noform");
    }
    void OnInstallPending() override { log_.push_back("ctx:pending"); }
    void OnFormAccepted() override { log_.push_back("ctx:accepted"); }

  private:
    Log& log_;
};

// Overrides all three book calls, so the games-list row can see where they fall relative to the
// listeners' lines.
class RecordingBook : public ListenerEvents::UidBook {
  public:
    explicit RecordingBook(Log& log) : log_(log) {}
    void ExpectUids(const std::vector<std::string>& uids) override {
        log_.push_back("book:expect " + std::to_string(uids.size()));
    }
    void NotifyIfAllUidsReported() override { log_.push_back("book:notify"); }
    void MarkUidReported(const std::string& uid) override { log_.push_back("book:mark " + uid); }

  private:
    Log& log_;
};

// Everything one row needs, wired together. Members are built in the order written: log comes
// first because the recorders refer to it, and events last because it refers to the registry, the
// context and the book.
struct Fixture {
    Log log;
    ListenerRegistry<AgentListener> registry;
    RecordingListener first{"a", log};
    RecordingListener second{"b", log};
    RecordingContext context{log};
    RecordingBook book{log};
    // Only "wow" has an install context.
    ListenerEvents events{registry,
                          [this](const std::string& uid) -> InstallContext* {
                              // The lookup captures this, so the fixture must stay at the address
                              // where it was built. Other uids such as "d3" get null, which serves
                              // the rows without a context.
                              return uid == "wow" ? &context : nullptr;
                          },
                          &book};
    Fixture() {
        // The order matters: the expected logs have the lines of "a" before those of "b".
        registry.AddListener(&first);
        registry.AddListener(&second);
    }
};

struct EventCase {
    // Shown through SCOPED_TRACE when a row fails, since the log alone does not tell which event
    // was raised.
    const char* name;
    // Takes the interface, so the rows raise events just as a reporting class would, through
    // virtual calls.
    std::function<void(AgentEvents&)> raise;
    Log expected;  // "a:" lines are repeated as "b:" lines by the second listener
};

// Spells out both listeners' lines: each listener gets every event, first one first.
Log Both(const std::vector<std::string>& lines) {
    // Both({"waiting wow"}) gives "a:waiting wow", "b:waiting wow". With no lines it gives an
    // empty log.
    Log out;
    for (const char* who : {"a:", "b:"})
        for (const std::string& line : lines) out.push_back(who + line);
    return out;
}

// Joins lines from the context or the book with the listeners' lines in the order they must
// appear. The first log is taken by value and extended, so the caller's copy does not change.
Log Concat(Log a, const Log& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An empty expected log means the event must reach nobody. Rows come in pairs where a filter
// applies: one uid that is dropped and one that passes, with "CLIENT" and "Halvane" showing that
// the filter ignores letter case. Progress, game data, status and the not-installed event are
// raised with unreported uids to show that they are not filtered.
TEST(ListenerEventsTest, FiltersAndForwardsEachEvent) {
    // The records are created once and captured by reference in the rows, so they have to live
    // until the loop below has finished.
    Scoped<InstallProgressInfo> progress(new InstallProgressInfo);
    Scoped<GameData> game(new GameData("wow"));
    Scoped<InstallForm> form(new InstallForm);
    AgentErrorData error;
    // The target is what the error line shows in place of a uid, giving "error agent 2300".
    error.target = "agent";
    error.code = 2300;

    const std::vector<EventCase> cases = {
        {"error", [&](AgentEvents& e) { e.RaiseAgentError(error); }, Both({"error agent 2300"})},
        {"result code", [](AgentEvents& e) { e.RaiseResultCode("halvane", 1008); },
         Both({"result halvane 1008"})},
        {"code cleared", [](AgentEvents& e) { e.RaiseCodeCleared("wow", 2101); },
         Both({"cleared wow 2101"})},
        {"launcher progress still reaches listeners",
         [&](AgentEvents& e) { e.RaiseInstallProgress("halvane", progress, false); },
         Both({"progress halvane"})},
        {"backfill progress", [&](AgentEvents& e) { e.RaiseInstallProgress("wow", progress, true); },
         Both({"bfprogress wow"})},
        {"game data", [&](AgentEvents& e) { e.RaiseGameData("client", game); },
         Both({"data client"})},
        {"playable of a game", [](AgentEvents& e) { e.RaiseGamePlayable("wow"); },
         Both({"playable wow"})},
        {"playable of the launcher", [](AgentEvents& e) { e.RaiseGamePlayable("halvane"); }, {}},
        {"playable version of client",
         [](AgentEvents& e) { e.RaisePlayableVersion("CLIENT", "1.0"); }, {}},
        {"playable version", [](AgentEvents& e) { e.RaisePlayableVersion("wow", "1.0"); },
         Both({"playableversion wow 1.0"})},
        {"form accepted goes to the context first",
         [](AgentEvents& e) { e.RaiseInstallFormAccepted("wow"); },
         Concat({"ctx:accepted"}, Both({"accepted wow"}))},
        {"form accepted without a context",
         [](AgentEvents& e) { e.RaiseInstallFormAccepted("d3"); }, Both({"accepted d3"})},
        {"operation status",
         [](AgentEvents& e) { e.RaiseOperationStatus("halvane", kOpRegister, kStatusFinished); },
         Both({"status halvane 10 0"})},
        {"started of the launcher", [](AgentEvents& e) { e.RaiseInstallStarted("halvane", true); },
         {}},
        {"started", [](AgentEvents& e) { e.RaiseInstallStarted("wow", true); },
         Both({"started wow 1"})},
        {"launcher finished", [](AgentEvents& e) { e.RaiseInstallFinished("halvane", "2.1", true); },
         Both({"launcherfinished halvane 2.1"})},
        {"client finished", [](AgentEvents& e) { e.RaiseInstallFinished("client", "2.1", true); },
         {}},
        {"game finished", [](AgentEvents& e) { e.RaiseInstallFinished("wow", "2.1", false); },
         Both({"finished wow 0"})},
        {"client update failed", [](AgentEvents& e) { e.RaiseInstallFailed("client", false); }, {}},
        {"client install failed", [](AgentEvents& e) { e.RaiseInstallFailed("client", true); },
         Both({"failed client 1"})},
        {"launcher update failed", [](AgentEvents& e) { e.RaiseInstallFailed("halvane", false); },
         {}},
        {"game update failed", [](AgentEvents& e) { e.RaiseInstallFailed("wow", false); },
         Both({"failed wow 0"})},
        {"waiting of the launcher", [](AgentEvents& e) { e.RaiseInstallWaiting("halvane"); }, {}},
        {"waiting", [](AgentEvents& e) { e.RaiseInstallWaiting("wow"); }, Both({"waiting wow"})},
        {"waiting ended of client", [](AgentEvents& e) { e.RaiseInstallWaitingEnded("client"); },
         {}},
        {"waiting ended", [](AgentEvents& e) { e.RaiseInstallWaitingEnded("wow"); },
         Both({"waitended wow"})},
        {"backfill started", [](AgentEvents& e) { e.RaiseBackfillStarted("wow"); },
         Both({"bfstarted wow"})},
        {"backfill finished of the launcher",
         [](AgentEvents& e) { e.RaiseBackfillFinished("Halvane"); }, {}},
        {"form to the context", [&](AgentEvents& e) { e.RaiseInstallForm("wow", form); },
         {"ctx:form"}},
        {"form without a context", [&](AgentEvents& e) { e.RaiseInstallForm("d3", form); }, {}},
        {"pending to the context", [](AgentEvents& e) { e.RaiseInstallPending("wow"); },
         {"ctx:pending"}},
        {"pending without a context", [](AgentEvents& e) { e.RaiseInstallPending("d3"); }, {}},
        {"not installed", [](AgentEvents& e) { e.RaiseGameNotInstalled("halvane"); },
         Both({"notinstalled halvane"})},
        {"games list between the bookkeeping calls",
         [](AgentEvents& e) { e.RaiseGamesList({"wow", "d3"}); },
         Concat(Concat({"book:expect 2"}, Both({"games 2"})), {"book:notify"})},
        {"uid reported", [](AgentEvents& e) { e.RaiseUidReported("wow"); }, {"book:mark wow"}},
    };
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each row starts with an empty log, so no row depends on the one before
        // it.
        Fixture f;
        c.raise(f.events);
        // The whole log is compared, so an extra call, a missing one or a wrong order all fail the
        // row.
        EXPECT_EQ(f.log, c.expected);
    }
}

// Nothing is compared here: the test passes if the calls return without a crash or an exception,
// using the listener's empty defaults and the events' own do-nothing book.
TEST(ListenerEventsTest, ListenerThatOverridesNothingAndMissingBookBreakNothing) {
    ListenerRegistry<AgentListener> registry;
    AgentListener silent;
    registry.AddListener(&silent);
    // The first nullptr becomes an empty context lookup, the second makes the constructor use its
    // own book.
    ListenerEvents events(registry, nullptr, nullptr);
    // Goes through both book calls as well as the listeners, so it would dereference null if the
    // missing book were not replaced.
    events.RaiseGamesList({"wow"});
    events.RaiseUidReported("wow");
    // With an empty lookup the form finds no context and is simply dropped; calling the empty
    // function would throw.
    events.RaiseInstallForm("wow", Scoped<InstallForm>(new InstallForm));
    // "halvane" takes the launcher path, so this reaches the empty default of
    // OnLauncherInstallFinished.
    events.RaiseInstallFinished("halvane", "1", true);
}

// The registry keeps an entry for each AddListener call and does not merge equal pointers, so one
// event gives two identical lines. Code that adds a listener twice has to expect every event
// twice.
TEST(ListenerEventsTest, ListenerAddedTwiceHearsTwice) {
    Log log;
    ListenerRegistry<AgentListener> registry;
    RecordingListener listener("a", log);
    registry.AddListener(&listener);
    registry.AddListener(&listener);
    ListenerEvents events(registry, nullptr, nullptr);
    // This event is not filtered by uid and does not touch the context or the book, so the log
    // holds listener lines only.
    events.RaiseGameNotInstalled("wow");
    EXPECT_EQ(log, (Log{"a:notinstalled wow", "a:notinstalled wow"}));
}

}  // namespace
}  // namespace Agent
