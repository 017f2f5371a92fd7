// A 256 MiB file from nginx and from the project's download server, both on loopback:
// DownloadURL against a minimal libcurl program in the same process (one easy handle, libcurl's
// defaults, a write callback that counts), so that neither side pays for a process start. The
// libcurl program is also run with a range of receive buffer sizes, which is how DownloadURL's
// buffer was chosen. The ratios of the means are printed at the end.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "ratio_reporter.h"
#include "support/download_server_support.h"
#include "support/temp_dir.h"
#include "url/download_url.h"

namespace {

constexpr size_t kFileSize = 256u << 20;

struct Peers {
    zvtest::TempDir root;
    std::unique_ptr<zvtest::NginxServer> nginx;
    std::unique_ptr<zvtest::LoopbackDownloadServer> loopback;

    Peers() {
        std::string chunk(1 << 20, '\0');
        for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131 + 7);
        std::FILE* out = std::fopen((root / "big.bin").c_str(), "wb");
        for (size_t written = 0; written < kFileSize; written += chunk.size()) {
            std::fwrite(chunk.data(), 1, chunk.size(), out);
        }
        std::fclose(out);
        nginx = std::make_unique<zvtest::NginxServer>(root.str());
        loopback = std::make_unique<zvtest::LoopbackDownloadServer>(ZV_DOWNLOAD_SERVER, root.str());
    }

    // Server 0 is nginx, 1 the project's download server; null when it did not start.
    const zvtest::HttpTestServer* Server(int64_t which) const {
        const zvtest::HttpTestServer* server = which == 0
                                                   ? static_cast<zvtest::HttpTestServer*>(nginx.get())
                                                   : loopback.get();
        return server && server->ok() ? server : nullptr;
    }
};

// Destroyed at exit, which stops the servers.
Peers& GetPeers() {
    static Peers peers;
    return peers;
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
    const zvtest::HttpTestServer* server = GetPeers().Server(state.range(0));
    if (!server) return state.SkipWithError("the server did not start");
    const std::string url = server->BaseUrl() + "/big.bin";
    state.SetLabel(server->name());
    for (auto _ : state) {
        CountingDownload download;
        if (!Zelvarn::URL::DownloadURL(url.c_str(), &download)) {
            return state.SkipWithError("DownloadURL refused");
        }
        download.WaitForEnd();
        if (download.result != 0 || download.bytes != kFileSize) {
            return state.SkipWithError("download failed");
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_DownloadURL)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

size_t CountBytes(char*, size_t size, size_t count, void* user) {
    *static_cast<uint64_t*>(user) += size * count;
    return size * count;
}

// The minimal libcurl program: one GET into a counting callback; buffer 0 keeps the default.
bool CurlGet(const std::string& url, long buffer) {
    CURL* easy = curl_easy_init();
    if (!easy) return false;
    uint64_t bytes = 0;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CountBytes);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &bytes);
    if (buffer) curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, buffer);
    const bool ok = curl_easy_perform(easy) == CURLE_OK && bytes == kFileSize;
    curl_easy_cleanup(easy);
    return ok;
}

// range(0): the server; range(1): the receive buffer, 0 for libcurl's default.
void BM_Libcurl(benchmark::State& state) {
    const zvtest::HttpTestServer* server = GetPeers().Server(state.range(0));
    if (!server) return state.SkipWithError("the server did not start");
    const std::string url = server->BaseUrl() + "/big.bin";
    state.SetLabel(server->name());
    for (auto _ : state) {
        if (!CurlGet(url, static_cast<long>(state.range(1))))
            return state.SkipWithError("libcurl failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_Libcurl)
    ->ArgsProduct({{0, 1}, {0, 16 << 10, 64 << 10, 256 << 10}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    GetPeers();
    zvbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const char* names[] = {"nginx", "the download server"};
    for (int server = 0; server < 2; ++server) {
        // Throughput of DownloadURL relative to libcurl's defaults: above 1 is faster.
        const std::string label = std::string(names[server]) + ": DownloadURL throughput";
        reporter.PrintRatio(label + " / libcurl defaults",
                            {"BM_Libcurl/" + std::to_string(server) + "/0"},
                            {"BM_DownloadURL/" + std::to_string(server)});
    }
    benchmark::Shutdown();
    curl_global_cleanup();
    return 0;
}
