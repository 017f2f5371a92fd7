// Hash throughput. MD5 runs over 256 MiB, from memory and from a file on tmpfs, next to
// md5sum over the same file; FNV-1a and lookup3 over names and over 1 MiB next to memcpy.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/hash/fnv.h"
#include "core/hash/lookup3.h"
#include "core/hash/md5.h"

namespace {

constexpr size_t kLarge = size_t{256} << 20;

const std::vector<uint8_t>& Bytes() {
    static std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(kLarge);
        std::mt19937_64 random(1124);
        for (size_t i = 0; i < b.size(); i += 8) {
            const uint64_t v = random();
            std::memcpy(&b[i], &v, 8);
        }
        return b;
    }();
    return bytes;
}

// The 256 MiB written once to a file, on tmpfs when there is one. The path is never destroyed,
// so the exit handler that removes the file can still read it.
const std::string& LargeFile() {
    static const std::string* path = [] {
        const char* folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
        auto* p = new std::string(std::string(folder ? folder : "/tmp") + "/zv-hash-bench-" +
                                  std::to_string(getpid()) + ".bin");
        FILE* file = std::fopen(p->c_str(), "wb");
        if (!file || std::fwrite(Bytes().data(), 1, kLarge, file) != kLarge) std::abort();
        std::fclose(file);
        std::atexit([] { std::remove(LargeFile().c_str()); });
        return p;
    }();
    return *path;
}

const std::string& OurDigestText() {
    static std::string text = [] {
        uint8_t digest[16];
        Zelvarn::MD5(digest, Bytes().data(), kLarge);
        char hex[33];
        for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        return std::string(hex, 32);
    }();
    return text;
}

void BM_MD5_Memory(benchmark::State& state) {
    const auto& bytes = Bytes();
    uint8_t digest[16];
    for (auto _ : state) {
        Zelvarn::MD5(digest, bytes.data(), kLarge);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kLarge));
}
BENCHMARK(BM_MD5_Memory)->Unit(benchmark::kMillisecond)->MinTime(3);

// The same work md5sum does: read the file in 32 KiB pieces and hash them.
void BM_MD5_File(benchmark::State& state) {
    const std::string& path = LargeFile();
    std::vector<uint8_t> piece(32 << 10);
    uint8_t digest[16];
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0) std::abort();
        Zelvarn::MD5Context context;
        Zelvarn::MD5Init(&context);
        ssize_t got;
        while ((got = read(fd, piece.data(), piece.size())) > 0)
            Zelvarn::MD5Update(&context, piece.data(), size_t(got));
        close(fd);
        Zelvarn::MD5Final(&context, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kLarge));
}
BENCHMARK(BM_MD5_File)->Unit(benchmark::kMillisecond)->MinTime(3);

// The peer: one md5sum process per iteration, timed from start to exit.
void BM_Md5sum_File(benchmark::State& state) {
    const std::string command = "md5sum '" + LargeFile() + "'";
    OurDigestText();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) std::abort();
        char line[256] = {};
        while (std::fgets(line, sizeof line, pipe)) {
        }
        if (pclose(pipe) != 0) {
            state.SkipWithError("md5sum failed");
            break;
        }
        // Both must have done the same work.
        if (std::string(line, 32) != OurDigestText()) {
            state.SkipWithError("md5sum disagrees with MD5");
            break;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kLarge));
}
BENCHMARK(BM_Md5sum_File)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3);

template <typename Hash>
void Throughput(benchmark::State& state, Hash hash) {
    const size_t size = size_t(state.range(0));
    const uint8_t* bytes = Bytes().data();
    for (auto _ : state) benchmark::DoNotOptimize(hash(bytes, size));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void BM_Fnv1a32(benchmark::State& state) {
    Throughput(state, Zelvarn::Fnv1a32);
}
void BM_Fnv1a64(benchmark::State& state) {
    Throughput(state, Zelvarn::Fnv1a64);
}
void BM_Fnv1a64NoCase(benchmark::State& state) {
    Throughput(state, Zelvarn::Fnv1a64NoCase);
}
void BM_Lookup3Hash64(benchmark::State& state) {
    Throughput(state, Zelvarn::Lookup3Hash64);
}
// lookup3 from an odd address takes the byte-wise path.
void BM_Lookup3Hash64_Unaligned(benchmark::State& state) {
    Throughput(state, [](const uint8_t* p, size_t n) { return Zelvarn::Lookup3Hash64(p + 1, n); });
}
void BM_MD5_Small(benchmark::State& state) {
    Throughput(state, [](const uint8_t* p, size_t n) {
        uint8_t digest[16];
        Zelvarn::MD5(digest, p, n);
        return digest[0];
    });
}

// The bandwidth a hash over 1 MiB could reach at most.
void BM_Memcpy(benchmark::State& state) {
    const size_t size = size_t(state.range(0));
    std::vector<uint8_t> target(size);
    const uint8_t* bytes = Bytes().data();
    for (auto _ : state) {
        std::memcpy(target.data(), bytes, size);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

BENCHMARK(BM_Fnv1a32)->Arg(32)->Arg(1 << 20);
BENCHMARK(BM_Fnv1a64)->Arg(32)->Arg(1 << 20);
BENCHMARK(BM_Fnv1a64NoCase)->Arg(32)->Arg(1 << 20);
BENCHMARK(BM_Lookup3Hash64)->Arg(32)->Arg(1 << 20);
BENCHMARK(BM_Lookup3Hash64_Unaligned)->Arg(32)->Arg(1 << 20);
BENCHMARK(BM_MD5_Small)->Arg(32)->Arg(1 << 20);
BENCHMARK(BM_Memcpy)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
