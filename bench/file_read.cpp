// ReadAt through the file-layer stack next to a raw pread on the same cached 256 MiB file, at
// the sizes the archive reads and the streaming steps use. The stack adds an operation record,
// a walk of the layers and the counted copy of the top per call; the gap is that fixed cost.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/file/file.h"

namespace {

using namespace Zelvarn::File;

constexpr uint64_t kFileSize = uint64_t{256} << 20;

// Written once and read through once, so every benchmark reads from the page cache. The path is
// never destroyed, so the exit handler that removes the file can still read it.
const std::string& CachedFile() {
    static const std::string* path = [] {
        const char* folder = std::getenv("TMPDIR");
        auto* p = new std::string(std::string(folder ? folder : "/tmp") + "/zv-file-read-bench-" +
                                  std::to_string(getpid()) + ".bin");
        std::vector<char> chunk(1 << 20);
        for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131 + i / 977);
        FILE* file = std::fopen(p->c_str(), "wb");
        if (!file) std::abort();
        for (uint64_t done = 0; done < kFileSize; done += chunk.size())
            if (std::fwrite(chunk.data(), 1, chunk.size(), file) != chunk.size()) std::abort();
        std::fclose(file);
        std::atexit([] { std::remove(CachedFile().c_str()); });
        int fd = open(p->c_str(), O_RDONLY);
        for (uint64_t at = 0; at < kFileSize; at += chunk.size())
            if (pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(at)) <= 0) std::abort();
        close(fd);
        return p;
    }();
    return *path;
}

// Walks the file in steps of the read size, wrapping at its end.
struct Offsets {
    uint64_t size;
    uint64_t at = 0;
    uint64_t Next() {
        uint64_t offset = at;
        at += size;
        if (at + size > kFileSize) at = 0;
        return offset;
    }
};

void BM_Pread(benchmark::State& state) {
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    int fd = open(CachedFile().c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char> buffer(size);
    Offsets offsets{size};
    for (auto _ : state) {
        if (pread(fd, buffer.data(), size, static_cast<off_t>(offsets.Next())) != size)
            state.SkipWithError("short read");
        benchmark::DoNotOptimize(buffer.data());
    }
    close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

void ReadThroughStack(benchmark::State& state) {
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    StreamRecord* stream = nullptr;
    if (!Open(CachedFile().c_str(), kOpenReadExisting, &stream)) {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<char> buffer(size);
    Offsets offsets{size};
    for (auto _ : state) {
        uint32_t count = size;
        if (!ReadAt(&count, stream, buffer.data(), offsets.Next()) || count != size)
            state.SkipWithError("short read");
        benchmark::DoNotOptimize(buffer.data());
    }
    Close(stream);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

void BM_StackReadAt(benchmark::State& state) {
    ReadThroughStack(state);
}

bool PassDown(Layer* layer, OpParams* params) {
    return FileDispatch(layer->next.get(), params);
}

// One more layer that passes ReadAt on, as the streaming layer does for plain files.
void BM_StackReadAtPassThrough(benchmark::State& state) {
    static const OpTable table = [] {
        OpTable t{};
        t.handlers[OpSlot(kOpReadAt)] = &PassDown;
        return t;
    }();
    PushLayer(GetStackRoot(), &table);
    LayerRef pushed = GetStack();
    ReadThroughStack(state);
    GetStackRoot().ReplaceTop(pushed.get(), pushed->next);
}

}  // namespace

BENCHMARK(BM_Pread)->Arg(16 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_StackReadAt)->Arg(16 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_StackReadAtPassThrough)->Arg(16 << 10)->Arg(64 << 10)->Arg(1 << 20);

BENCHMARK_MAIN();
