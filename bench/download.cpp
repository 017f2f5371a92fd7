// A 256 MiB file from nginx on loopback: DownloadURL against `curl -o /dev/null`.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "support/download_server_support.h"
#include "support/temp_dir.h"
#include "url/download_url.h"

extern char** environ;

namespace {

constexpr size_t kFileSize = 256u << 20;

struct Peer {
    zvtest::TempDir root;
    std::unique_ptr<zvtest::NginxServer> nginx;
    std::string url;

    Peer() {
        std::string chunk(1 << 20, '\0');
        for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131 + 7);
        std::FILE* out = std::fopen((root / "big.bin").c_str(), "wb");
        for (size_t written = 0; written < kFileSize; written += chunk.size()) {
            std::fwrite(chunk.data(), 1, chunk.size(), out);
        }
        std::fclose(out);
        nginx = std::make_unique<zvtest::NginxServer>(root.str());
        url = nginx->BaseUrl() + "/big.bin";
    }
};

// Destroyed at exit, which stops nginx.
Peer& GetPeer() {
    static Peer peer;
    return peer;
}

// Counts the bytes and lets the benchmark wait for the end.
class CountingDownload : public Zelvarn::URL::DownloadCallback {
  public:
    bool OnData(const void*, uint32_t count) override {
        bytes += count;
        return true;
    }
    void OnComplete(Zelvarn::URL::DownloadResult outcome) override {
        std::lock_guard<std::mutex> hold(lock);
        result = outcome;
        done = true;
        finished.notify_all();
    }
    void WaitForEnd() {
        std::unique_lock<std::mutex> hold(lock);
        finished.wait(hold, [this] { return done; });
    }

    uint64_t bytes = 0;
    uint32_t result = 0;
    bool done = false;
    std::mutex lock;
    std::condition_variable finished;
};

void BM_DownloadURL(benchmark::State& state) {
    Peer& peer = GetPeer();
    if (!peer.nginx->ok()) return state.SkipWithError("nginx did not start");
    for (auto _ : state) {
        CountingDownload download;
        if (!Zelvarn::URL::DownloadURL(peer.url.c_str(), &download)) {
            return state.SkipWithError("DownloadURL refused");
        }
        download.WaitForEnd();
        if (download.result != 0 || download.bytes != kFileSize) {
            return state.SkipWithError("download failed");
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_DownloadURL)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_CurlTool(benchmark::State& state) {
    Peer& peer = GetPeer();
    if (!peer.nginx->ok()) return state.SkipWithError("nginx did not start");
    std::string program = "curl";
    std::string silent = "-s";
    std::string output = "-o";
    std::string devnull = "/dev/null";
    std::string url = peer.url;
    char* argv[] = {program.data(), silent.data(), output.data(),
                    devnull.data(), url.data(),    nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv, environ) != 0) {
            return state.SkipWithError("curl not found");
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_CurlTool)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
