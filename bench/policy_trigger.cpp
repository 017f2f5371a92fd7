// The time from a Trigger of a policy to the stand-in agent's log of the request it sends
// (over HTTP and over the pipe), against the floor of any such hand-over: a bare
// condition-variable wake of a second thread.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "agent/connection/agent_server.h"
#include "agent/messages/server_message_host.h"
#include "agent/policy/policy_worker.h"
#include "json/getters.h"
#include "json/reader.h"
#include "agent_peer.h"
#include "support/agent_host_fake.h"

namespace {

namespace fs = std::filesystem;

int64_t WallMicroseconds() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// GET /game once per run; tells the bench when the reply is in.
class ProbeMessage : public Agent::BaseMessage {
  public:
    std::string Path() override { return "/game"; }
    void OnResult(Agent::AgentEvents&) override {}
    // Counts completions under the lock instead of setting a flag, so one that arrives before
    // anybody waits is not lost.
    void OnComplete() override {
        std::lock_guard<std::mutex> hold(lock);
        ++done;
        signal.notify_all();
    }
    // The count is the total since the start, not the number still to come: after the first run a
    // caller passes 2 for the next. False means that ten seconds passed without reaching it.
    bool WaitFor(int count) {
        std::unique_lock<std::mutex> hold(lock);
        return signal.wait_for(hold, std::chrono::seconds(10), [&] { return done >= count; });
    }
    std::mutex lock;
    std::condition_variable signal;
    int done = 0;
};

// Everything one transport mode needs. The worker refers to the host, so the host is declared
// first and is destroyed after it.
struct Peer : zvbench::AgentPeer {
    fs::path log;
    Agent::Testing::RecordingEvents events;
    std::unique_ptr<Agent::ServerMessageHost> host;
    Agent::Scoped<Agent::PolicyHandler> policies{new Agent::PolicyHandler};
    std::unique_ptr<Agent::PolicyWorker> worker;
    Agent::Scoped<ProbeMessage> probe{new ProbeMessage};
    std::ifstream reader;
    // Stays false when the constructor returns early, so callers have to test it before they use
    // the rest.
    bool ok = false;

    explicit Peer(int32_t mode) {
        log = dir / "requests.log";
        if (!Start(ZV_AGENT_EXE,
                   zvtest::LoggedAgentScenario(
                       log, "\"idle_exit_seconds\": 120, \"exit_on_goodbye\": true"),
                   mode))
            return;
        host = std::make_unique<Agent::ServerMessageHost>(*server, events);
        policies->AddPolicy(Agent::GameKey("probe"),
                            Agent::Scoped<Agent::Policy>(new Agent::Policy(-1, probe, policies->Now())));
        worker = std::make_unique<Agent::PolicyWorker>(policies, *host);
        // The policy runs once without a Trigger after the worker starts. Waiting for that run
        // here means that later completions come from the benchmark's own triggers.
        ok = worker->Start() && probe->WaitFor(1);
        reader.open(log);
    }
    ~Peer() {
        // Ends the worker while the members it uses still exist. It is null if the agent did not
        // start.
        if (worker) worker->Stop();
    }

    // The log time of the next GET /game, reading lines as they come.
    int64_t NextProbeTime() {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            std::string line;
            while (std::getline(reader, line)) {
                json::Object object;
                try {
                    json::Reader::Read(line, object);
                } catch (...) {
                    // A line that is not valid JSON is passed over, just as entries for other
                    // paths are below.
                    continue;
                }
                std::string path;
                // A double holds this exactly: microseconds since 1970 are near 1.8e15, and whole
                // numbers are exact up to about 9e15.
                double time = 0;
                if (json::GetJsonString(object, "path", path) && path == "/game" &&
                    json::GetJsonDouble(object, "time_us", time))
                    return static_cast<int64_t>(time);
            }
            // Reaching the end of the file leaves the stream in a failed state. Without this,
            // getline would keep failing even after the agent had added lines.
            reader.clear();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return -1;
    }
};

void BM_TriggerToAgentLog(benchmark::State& state) {
    Peer peer(static_cast<int32_t>(state.range(0)));
    if (!peer.ok) {
        state.SkipWithError("the stand-in agent did not start");
        return;
    }
    // Has to be consumed first, or each iteration would pick up the log entry of the run before
    // it.
    peer.NextProbeTime();  // the first run's request
    int runs = 1;
    for (auto _ : state) {
        int64_t triggered = WallMicroseconds();
        peer.policies->Trigger(Agent::GameKey("probe"));
        if (!peer.probe->WaitFor(++runs)) {
            state.SkipWithError("no reply");
            return;
        }
        int64_t logged = peer.NextProbeTime();
        // Google Benchmark expects seconds: 250 microseconds become 0.00025. Waiting for the reply
        // and polling the log are left out, as manual time counts just this value.
        state.SetIterationTime(static_cast<double>(logged - triggered) * 1e-6);
    }
}
BENCHMARK(BM_TriggerToAgentLog)->Arg(Agent::kTransportCurl)->Arg(Agent::kTransportNamedPipe)
    ->ArgName("mode")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

void BM_CondvarWake(benchmark::State& state) {
    // Guards all the variables below, which both threads use.
    std::mutex lock;
    std::condition_variable signal;
    int64_t sent = 0;
    int64_t woke = 0;
    int round = 0;
    bool stop = false;
    std::thread waiter([&] {
        std::unique_lock<std::mutex> hold(lock);
        int seen = 0;
        while (true) {
            // Comparing round with seen catches a round that began before this thread was waiting,
            // when the notification itself had no one to wake.
            signal.wait(hold, [&] { return stop || round != seen; });
            if (stop) return;
            seen = round;
            woke = WallMicroseconds();
            signal.notify_all();
        }
    });
    for (auto _ : state) {
        int64_t at;
        {
            std::lock_guard<std::mutex> hold(lock);
            at = sent = WallMicroseconds();
            ++round;
        }
        signal.notify_all();
        std::unique_lock<std::mutex> hold(lock);
        int want = round;
        // Waits until the waiter has stamped this round. Both threads share one condition
        // variable, so a wake alone proves nothing.
        signal.wait(hold, [&] { return woke >= at && woke != 0 && round == want; });
        state.SetIterationTime(static_cast<double>(woke - sent) * 1e-6);
        // Cleared while the lock is held, so the stamp of this round cannot satisfy the next wait.
        woke = 0;
    }
    {
        // Set under the lock, so the waiter cannot miss it between testing its condition and going
        // to sleep.
        std::lock_guard<std::mutex> hold(lock);
        stop = true;
    }
    signal.notify_all();
    waiter.join();
}
BENCHMARK(BM_CondvarWake)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
