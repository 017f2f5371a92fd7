// One GET /game/halvane through the agent connection over HTTP and over the pipe, a new
// connection per request as the client makes them, against one curl run fetching the same URL
// many times; and replies of up to 16 MiB over each transport against a memcpy of the same
// bytes.
// The peer is the stand-in agent, started by the connection itself.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "agent/connection/agent_server.h"
#include "agent/transport/dispatch.h"
#include "agent_peer.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kCurlFetches = 500;

// Replies of 1, 4 and 16 MiB at /big/<MiB>.
std::string LargeReplyFaults() {
    std::string faults;
    for (int mebibytes : {1, 4, 16}) {
        if (!faults.empty()) faults += ", ";
        faults += "{\"method\": \"GET\", \"path\": \"/big/" + std::to_string(mebibytes) +
                  "\", \"status\": 200, \"body\": \"" +
                  std::string(static_cast<size_t>(mebibytes) << 20, 'x') + "\"}";
    }
    return faults;
}

struct Peer : zvbench::AgentPeer {
    Peer() {
        Start(ZV_AGENT_EXE,
              "{\"port\": 0, \"idle_exit_seconds\": 120, \"exit_on_goodbye\": true, "
              "\"products\": {\"halvane\": {\"install_dir\": \"" +
                  (dir / "Halvane").string() + "\", \"version\": \"1.0.0.1\"}}, \"faults\": [" +
                  LargeReplyFaults() + "]}",
              Agent::kTransportCurl);
    }

    // One exchange as the client makes it: a fresh request, stamped, dispatched.
    bool Exchange(const char* path, int32_t mode, size_t* bytes) {
        Agent::AgentRequest request;
        request.method = "GET";
        request.path = path;
        server->PrepareRequest(request);
        request.mode = mode;
        Agent::AgentResponse response;
        if (Agent::DispatchAgentRequest(request, response) != Agent::kDispatchSent ||
            response.status != 200) {
            return false;
        }
        *bytes = response.body.size();
        return true;
    }
};

Peer& GetPeer() {
    static Peer peer;
    return peer;
}

void RoundTrip(benchmark::State& state, const char* path, int32_t mode, size_t expected) {
    Peer& peer = GetPeer();
    if (!peer.connected) return state.SkipWithError("the stand-in agent did not start");
    size_t bytes = 0;
    for (auto _ : state) {
        if (!peer.Exchange(path, mode, &bytes) || (expected && bytes != expected))
            return state.SkipWithError("exchange failed");
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_GameRecordOverHttp(benchmark::State& state) {
    RoundTrip(state, "/game/halvane", Agent::kTransportCurl, 0);
}
BENCHMARK(BM_GameRecordOverHttp)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2);

void BM_GameRecordOverPipe(benchmark::State& state) {
    RoundTrip(state, "/game/halvane", Agent::kTransportNamedPipe, 0);
}
BENCHMARK(BM_GameRecordOverPipe)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2);

// One curl process fetching the URL kCurlFetches times, each over a connection of its own as
// the client's requests are; items are fetches.
void BM_GameRecordCurlTool(benchmark::State& state) {
    Peer& peer = GetPeer();
    if (!peer.connected) return state.SkipWithError("the stand-in agent did not start");
    Agent::AgentRequest stamped;
    stamped.path = "/game/halvane";
    peer.server->PrepareRequest(stamped);
    std::string config = "silent\nheader = \"Authorization: " + stamped.headers["Authorization"] +
                         "\"\nheader = \"pid: " + stamped.headers["pid"] +
                         "\"\nheader = \"Connection: close\"\n";
    std::string url = "http://127.0.0.1:" + std::to_string(stamped.port) + "/game/halvane";
    for (int i = 0; i < kCurlFetches; ++i)
        config += "url = \"" + url + "\"\noutput = \"/dev/null\"\n";
    fs::path file = peer.dir / "curl.config";
    zvtest::WriteFile(file, config);
    std::string program = "curl", option = "-K", path = file.string();
    char* argv[] = {program.data(), option.data(), path.data(), nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv, environ) != 0)
            return state.SkipWithError("curl not found");
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return state.SkipWithError("curl failed");
    }
    state.SetItemsProcessed(state.iterations() * kCurlFetches);
}
BENCHMARK(BM_GameRecordCurlTool)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// The argument is the reply's size in MiB: the time per byte stays flat as replies grow.
void BM_LargeReplyOverHttp(benchmark::State& state) {
    std::string path = "/big/" + std::to_string(state.range(0));
    RoundTrip(state, path.c_str(), Agent::kTransportCurl, static_cast<size_t>(state.range(0)) << 20);
}
BENCHMARK(BM_LargeReplyOverHttp)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)
    ->UseRealTime()->MinTime(1);

void BM_LargeReplyOverPipe(benchmark::State& state) {
    std::string path = "/big/" + std::to_string(state.range(0));
    RoundTrip(state, path.c_str(), Agent::kTransportNamedPipe,
              static_cast<size_t>(state.range(0)) << 20);
}
BENCHMARK(BM_LargeReplyOverPipe)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)
    ->UseRealTime()->MinTime(1);

void BM_LargeReplyMemcpy(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0)) << 20;
    std::string source(size, 'x');
    for (auto _ : state) {
        std::string copy;
        copy.resize(source.size());
        std::memcpy(copy.data(), source.data(), source.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_LargeReplyMemcpy)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)
    ->UseRealTime()->MinTime(1);

}  // namespace

BENCHMARK_MAIN();
