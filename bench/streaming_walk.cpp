// A 256 MiB package in split parts from nginx on loopback: the setup flow's 16 KiB walk
// (IsRangeLocal, FetchRange) against the work the format needs done by plain tools (curl of
// every part, then the MD5 of each chunk with OpenSSL), and against the same walk over an
// in-memory copy of the bytes.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/file/file.h"
#include "stream_package.h"
#include "streaming/streaming.h"
#include "support/download_server_support.h"
#include "support/temp_dir.h"

namespace {

// Compares three ways of getting through one package: the streaming calls, curl with a digest
// check, and a pass over memory. GetPeer() generates the bytes once, writes them as a package into
// a folder that a local nginx serves, and keeps the part addresses and the plain copy. The
// streaming walk goes through the manifest, the curl run fetches the parts directly, and the last
// needs nothing but the copy. All three count the plain package size, so their rates compare
// directly.
constexpr size_t kPackageSize = 256u << 20;
constexpr uint64_t kStep = 16384;
// Plain bytes covered by one digest. In the stored parts, 32 hex digits follow each chunk.
constexpr uint32_t kChunk = 16384;

// An empty manifest marks a failed setup, since it is filled in only after nginx runs and the
// package is written. nginx is declared after the folder it serves, so it is destroyed first.
struct Peer {
    zvtest::TempDir source, tree;
    std::unique_ptr<zvtest::NginxServer> nginx;
    std::string manifest;
    std::vector<std::string> partUrls;
    std::string bytes;

    Peer() {
        bytes.resize(kPackageSize);
        uint32_t seed = 5;
        for (size_t i = 0; i < bytes.size(); ++i) {
            // Wraps modulo 2^32, and the fixed seed gives the same bytes in every run. The top
            // byte is taken because the low bits of such a generator repeat quickly. The first
            // step gives 1022226848, whose top byte is 60.
            seed = seed * 1664525 + 1013904223;
            bytes[i] = static_cast<char>(seed >> 24);
        }
        zvtest::WriteFile(source / "pkg.bin", bytes);
        nginx = std::make_unique<zvtest::NginxServer>(tree.str());
        if (!nginx->ok()) return;
        streampack::PackageOptions options;
        // The package names the server's address, so nginx has to be up before the package is
        // written.
        options.locations = {nginx->BaseUrl() + "/"};
        std::string plain, digest, error;
        if (!streampack::WritePackage({{"pkg.bin", (source / "pkg.bin").string()}}, tree.str(),
                                      options, &plain, &digest, &error))
            return;
        manifest = nginx->BaseUrl() + "/" + std::filesystem::path(digest).filename().string();
        // One part for each MiB of plain data, pkg.bin.0 to pkg.bin.255. This has to match the
        // part size WritePackage uses.
        for (size_t part = 0; part * 1048576 < kPackageSize; ++part)
            partUrls.push_back(nginx->BaseUrl() + "/pkg.bin." + std::to_string(part));
    }
};

Peer& GetPeer() {
    static Peer peer;
    return peer;
}

// digits points into the downloaded data and has no terminator, so exactly 32 characters are
// compared, in either case.
bool ChunkMd5Matches(const char* data, size_t size, const char* digits) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data, size, digest, &length, EVP_md5(), nullptr);
    char hex[33];
    for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return strncasecmp(hex, digits, 32) == 0;
}

void BM_StreamingWalk(benchmark::State& state) {
    Peer& peer = GetPeer();
    if (peer.manifest.empty()) return state.SkipWithError("nginx did not start");
    for (auto _ : state) {
        state.PauseTiming();
        // A new folder for each pass, so ranges fetched by an earlier pass cannot count as local.
        // Creating it is not timed.
        zvtest::TempDir work;
        state.ResumeTiming();
        if (!Zelvarn::Streaming::InitializeStreaming(peer.manifest.c_str(), work.str().c_str()))
            return state.SkipWithError("InitializeStreaming failed");
        Zelvarn::File::StreamRecord* stream = nullptr;
        if (!Zelvarn::File::Open((work / "pkg.bin").c_str(), Zelvarn::File::kOpenReadExisting,
                                 &stream))
            return state.SkipWithError("open failed");
        for (uint64_t offset = 0; offset < kPackageSize; offset += kStep) {
            // Only a result of 1 skips the fetch. Any other value goes on to FetchRange.
            if (Zelvarn::Streaming::IsRangeLocal(stream, offset, kStep) == 1) continue;
            if (!Zelvarn::Streaming::FetchRange(stream, offset, kStep, nullptr, 0))
                return state.SkipWithError("FetchRange failed");
        }
        Zelvarn::File::Close(stream);
        Zelvarn::Streaming::ShutdownStreaming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPackageSize));
}
BENCHMARK(BM_StreamingWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CurlPartsAndChunkMd5(benchmark::State& state) {
    Peer& peer = GetPeer();
    if (peer.manifest.empty()) return state.SkipWithError("nginx did not start");
    std::string command = "curl -s";
    // One curl process takes all addresses and writes the parts to the pipe in this order, so they
    // arrive as one continuous stream.
    for (const std::string& url : peer.partUrls) command += " " + url;
    // Room for the data and its digests, 16384 chunks * 32 = 524288 bytes, with 4096 to spare.
    std::vector<char> stored(kPackageSize + kPackageSize / kChunk * 32 + 4096);
    for (auto _ : state) {
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return state.SkipWithError("curl not found");
        size_t have = 0, n;
        while ((n = fread(stored.data() + have, 1, stored.size() - have, pipe)) > 0) have += n;
        pclose(pipe);
        size_t checked = 0;
        // Steps over a chunk and its digest, 16416 bytes at a time. The condition asks for at
        // least 32 bytes left, which keeps the subtraction below from wrapping.
        for (size_t at = 0; at + 32 < have + 1 && at < have; at += kChunk + 32) {
            // A last chunk may be shorter: with 1032 bytes left, 1000 are data and the digest
            // follows right after them.
            const size_t data = std::min<size_t>(kChunk, have - at - 32);
            if (!ChunkMd5Matches(stored.data() + at, data, stored.data() + at + data))
                return state.SkipWithError("chunk digest mismatch");
            checked += data;
        }
        // The digests prove just the chunks that arrived, so the total has to be checked as well.
        if (checked != kPackageSize) return state.SkipWithError("short download");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPackageSize));
}
// Real time, because much of the work happens in curl and nginx, outside this process.
BENCHMARK(BM_CurlPartsAndChunkMd5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The walk's copies and chunk checks over bytes already in memory: the ceiling.
void BM_InMemoryWalk(benchmark::State& state) {
    // Needs no check of the manifest: the bytes are filled in before nginx is started, so this
    // runs even without a server.
    Peer& peer = GetPeer();
    std::vector<char> out(kPackageSize);
    for (auto _ : state) {
        for (uint64_t offset = 0; offset < kPackageSize; offset += kStep) {
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            // The digest is computed for its cost and compared with nothing.
            EVP_Digest(peer.bytes.data() + offset, kStep, digest, &length, EVP_md5(), nullptr);
            memcpy(out.data() + offset, peer.bytes.data() + offset, kStep);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPackageSize));
}
BENCHMARK(BM_InMemoryWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
