// One million lookups over 100,000 member names, through the classic hash table and through
// the bit-packed tables (stored, and built in memory from the listfile), next to a plain
// std::unordered_map of the same names.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/startup/startup.h"
#include "support/tvk_builder_support.h"
#include "trovik/archive_handles.h"
#include "trovik/memory_file.h"
#include "trovik/qfile.h"

namespace {

using namespace Zelvarn::Trovik;

constexpr uint32_t kNames = 100000;
constexpr uint32_t kLookups = 1000000;

struct Fixture {
    std::vector<std::string> names;
    // Drawn in advance so that the timed loops don't pay for random numbers, and shared so that
    // all the tables answer the same queries in the same order.
    std::vector<uint32_t> order;  // kLookups indexes into names
    std::string bytes;
};

const Fixture& Get() {
    static Fixture* fixture = [] {
        auto* f = new Fixture;
        Zelvarn::Startup::Run();
        zvtest::TvkOptions options;
        options.version = 3;
        options.bitPacked = true;
        zvtest::TvkBuilder builder(options);
        for (uint32_t i = 0; i < kNames; ++i) {
            char name[64];
            // The full index in the file part makes each name unique, while the folders repeat
            // after 500: index 1234 becomes Data\Folder234\File001234.dat.
            std::snprintf(name, sizeof name, "Data\\Folder%03u\\File%06u.dat", i % 500, i);
            f->names.push_back(name);
            builder.AddPlain(name, "x");
        }
        f->bytes = builder.Build();
        // The fixed seed gives the same sequence in each run, which keeps results comparable
        // between runs.
        std::mt19937 random(5);
        for (uint32_t i = 0; i < kLookups; ++i) f->order.push_back(random() % kNames);
        return f;
    }();
    return *fixture;
}

// Opens the fixture's bytes as an archive. They belong to an object that is never freed, so they
// outlive the handle. The stream is closed before returning, and lookups go through the archive
// handle alone, which the caller must close.
ArchiveHandle Open(uint32_t flags) {
    const Fixture& f = Get();
    HQFILERecord* stream = System_Trovik::OpenMemoryFile(f.bytes.data(), f.bytes.size(), "bench");
    ArchiveHandle archive = 0;
    QFileOpenArchiveFromStream(stream, "bench", 0, flags | kOpenLoadTables, &archive);
    QFileCloseFile(stream);
    return archive;
}

void Lookups(benchmark::State& state, uint32_t flags, bool classicExpected) {
    const Fixture& f = Get();
    const ArchiveHandle archive = Open(flags);
    ArchiveRecord* record = GetArchivePtr(archive, false);
    // Makes sure the intended kind of table is being timed: with classicExpected true an empty
    // hash table is an error, with false a filled one is. The handle is tested first, so record
    // isn't dereferenced when opening gave 0.
    if (!archive || record->hashTable.empty() != !classicExpected) {
        state.SkipWithError("tables not as expected");
        return;
    }
    for (auto _ : state) {
        uint32_t found = 0;
        // Each index names a member that was added, so found must reach kLookups exactly. The
        // check below therefore proves the answers right and also keeps the calls from being
        // optimised away.
        for (uint32_t index : f.order) found += QFileExists(archive, f.names[index].c_str()) == 1;
        if (found != kLookups) state.SkipWithError("lookup failed");
    }
    // Counts lookups, not passes, so the reported rate is lookups per second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kLookups));
    QFileCloseArchive(archive);
}

void BM_ClassicHashTable(benchmark::State& state) {
    Lookups(state, 0, true);
}

void BM_BitPackedStored(benchmark::State& state) {
    Lookups(state, kOpenBitPacked, false);
}

// A version-1 copy of the same names: the bit-packed tables come from the listfile.
void BM_BitPackedBuilt(benchmark::State& state) {
    // Static because the library may call this function several times while it settles the
    // iteration count; the archive is then built once. It also keeps the bytes alive for as long
    // as any handle opened on them.
    static const std::string v1 = [] {
        zvtest::TvkBuilder builder;
        for (const std::string& name : Get().names) builder.AddPlain(name, "x");
        return builder.Build();
    }();
    HQFILERecord* stream = System_Trovik::OpenMemoryFile(v1.data(), v1.size(), "bench-v1");
    ArchiveHandle archive = 0;
    QFileOpenArchiveFromStream(stream, "bench-v1", 0, kOpenBitPacked | kOpenLoadTables, &archive);
    QFileCloseFile(stream);
    ArchiveRecord* record = GetArchivePtr(archive, false);
    // An empty classic table shows that lookups will go through the tables built at opening, a
    // step that is finished before timing starts.
    if (!archive || !record->hashTable.empty()) {
        state.SkipWithError("tables not built");
        return;
    }
    const Fixture& f = Get();
    for (auto _ : state) {
        uint32_t found = 0;
        for (uint32_t index : f.order) found += QFileExists(archive, f.names[index].c_str()) == 1;
        if (found != kLookups) state.SkipWithError("lookup failed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kLookups));
    QFileCloseArchive(archive);
}

void BM_UnorderedMap(benchmark::State& state) {
    const Fixture& f = Get();
    std::unordered_map<std::string, uint32_t> map;
    // Filled outside the timed loop. As the names are unique, count adds exactly 1 per lookup
    // below.
    for (uint32_t i = 0; i < kNames; ++i) map.emplace(f.names[i], i);
    for (auto _ : state) {
        uint32_t found = 0;
        for (uint32_t index : f.order) found += map.count(f.names[index]);
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kLookups));
}

BENCHMARK(BM_ClassicHashTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BitPackedStored)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BitPackedBuilt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMap)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
