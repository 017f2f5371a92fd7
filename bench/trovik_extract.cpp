// Extraction with QFileLoadFile from a 512 MiB archive of mixed data (16 KiB sectors, zlib,
// 64 KiB data MD5 chunks), next to the bare costs on the same bytes: reading the file,
// inflating each sector payload with zlib, and the MD5 of the stored bytes. The ratio of the
// first to the sum of the others is printed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/hash/md5.h"
#include "core/startup/startup.h"
#include "ratio_reporter.h"
#include "scratch_file.h"
#include "support/test_data_support.h"
#include "support/tvk_builder_support.h"
#include "trovik/qfile.h"

namespace {

using namespace Zelvarn::Trovik;

constexpr uint64_t kArchiveSize = 512ull << 20;
constexpr uint64_t kMemberSize = 16ull << 20;
// Has to agree with the sectorShift and rawChunkSize given to the builder in Get: the fixture
// splits members into sectors by the first value, and the bare read and MD5 passes step by the
// second.
constexpr uint32_t kSectorSize = 16 * 1024;
constexpr uint32_t kChunkSize = 64 * 1024;

// One compressed sector as InflateOnce feeds it to zlib: position and length leave out the byte
// stored ahead of the zlib stream, and plain is the exact size it must inflate to.
struct Payload {
    uint64_t position;  // in the file
    uint32_t length;
    uint32_t plain;
};

struct Fixture {
    uint32_t members = 0;
    std::string path;
    uint64_t fileSize = 0;
    std::vector<std::string> names;
    std::vector<std::pair<uint64_t, uint64_t>> storedRanges;  // file position, stored size
    std::vector<Payload> payloads;                            // zlib-coded sectors
    ArchiveHandle archive = 0;
};

// Builds the fixture on the first call and hands out the same object afterwards. It is never
// deleted, so references to it stay valid for the whole run, and main calls it early to keep the
// building out of the timings.
const Fixture& Get() {
    static Fixture* fixture = [] {
        auto* f = new Fixture;
        Zelvarn::Startup::Run();
        zvtest::TvkOptions options;
        options.version = 3;
        options.sectorShift = 5;
        options.rawChunkSize = kChunkSize;
        // As many members as make the archive 512 MiB, from the size one of them takes.
        zvtest::TvkLayout sample;
        // Builds a one-member archive just to learn its stored size, since the compressed size
        // isn't known beforehand. The count is then rounded up: if the sample took 10 MiB, 512 /
        // 10 would give 52 members.
        zvtest::TvkBuilder(options)
            .AddSectored("sample", zvtest::MixedBytes(kMemberSize, 100))
            .Build(&sample);
        f->members =
            static_cast<uint32_t>((kArchiveSize + sample.archiveSize - 1) / sample.archiveSize);
        zvtest::TvkBuilder builder(options);
        for (uint32_t i = 0; i < f->members; ++i) {
            f->names.push_back("Data\\member" + std::to_string(i) + ".bin");
            // A different seed for each member keeps the contents distinct. Member 0 has the same
            // seed as the sample.
            builder.AddSectored(f->names.back(), zvtest::MixedBytes(kMemberSize, 100 + i));
        }
        zvtest::TvkLayout layout;
        const std::string bytes = builder.Build(&layout);
        f->path = zvbench::ScratchPath("zv-trovik-bench-", ".tvk");
        zvbench::WriteScratchFile(f->path, bytes);
        f->fileSize = bytes.size();
        for (const std::string& name : f->names) {
            const zvtest::TvkMemberLayout& m = layout.members[name];
            // The layout counts data positions from the archive's base, so the base is added to
            // get positions that pread and the byte string can use directly.
            const uint64_t start = layout.base + m.dataPosition;
            f->storedRanges.emplace_back(start, m.storedSize);
            // Rounded up so that a short tail counts as a sector; a full 16 MiB member gives 1024.
            const uint32_t sectors =
                static_cast<uint32_t>((m.fileSize + kSectorSize - 1) / kSectorSize);
            for (uint32_t s = 0; s < sectors; ++s) {
                // A member's stored data begins with a table of 32-bit offsets relative to start.
                // Entries s and s + 1 bound sector s, so the table holds one entry more than there
                // are sectors.
                const uint32_t from = zvtest::GetU32(bytes, start + 4 * s);
                const uint32_t to = zvtest::GetU32(bytes, start + 4 * s + 4);
                const uint32_t plain = static_cast<uint32_t>(
                    std::min<uint64_t>(kSectorSize, m.fileSize - uint64_t{s} * kSectorSize));
                // A sector that takes as much room as its plain bytes was stored as is and gives
                // zlib nothing to do, so it is left out. With from 4100 and to 9100, the sector
                // takes 5000 bytes, and the payload starts at start + 4101 with length 4999.
                if (to - from < plain)
                    f->payloads.push_back({start + from + 1, to - from - 1, plain});
            }
        }
        std::printf("archive: %llu bytes stored for %llu bytes of data, %zu zlib sectors\n",
                    static_cast<unsigned long long>(f->fileSize),
                    static_cast<unsigned long long>(f->members * kMemberSize), f->payloads.size());
        // The handle stays open for all runs of BM_QFileLoadFile, so opening the archive isn't
        // part of its time; main closes it at the end.
        if (!QFileOpenArchive(f->path.c_str(), 0, kOpenLoadTables, &f->archive)) std::abort();
        return f;
    }();
    return *fixture;
}

const std::string& FileBytes() {
    // Holds the whole archive in memory, so that the inflate and MD5 passes measure computation
    // without file reads. The initialiser goes through Get, which makes sure the file exists
    // before it is opened. A short read aborts, as the later passes index anywhere in the string.
    static std::string bytes = [] {
        std::string b(Get().fileSize, '\0');
        const int fd = open(Get().path.c_str(), O_RDONLY);
        if (fd < 0 || pread(fd, b.data(), b.size(), 0) != static_cast<ssize_t>(b.size()))
            std::abort();
        close(fd);
        return b;
    }();
    return bytes;
}

void SetBytes(benchmark::State& state, uint64_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_QFileLoadFile(benchmark::State& state) {
    const Fixture& f = Get();
    for (auto _ : state) {
        for (const std::string& name : f.names) {
            void* data = nullptr;
            uint32_t size = 0;
            if (!QFileLoadFile(f.archive, name.c_str(), &data, &size, 0, 0) || size != kMemberSize)
                state.SkipWithError("load failed");
            benchmark::DoNotOptimize(data);
            // Unloading inside the timed loop counts the release as part of the cost and keeps one
            // member's data in memory at a time.
            QFileUnloadFile(data);
        }
    }
    // All four benchmarks report the plain size of the members, even where they handle the smaller
    // stored bytes, so their rates can be compared directly.
    SetBytes(state, Get().members * kMemberSize);
}

void ReadFileOnce(std::vector<char>* buffer) {
    const int fd = open(Get().path.c_str(), O_RDONLY);
    for (const auto& [position, size] : Get().storedRanges) {
        // The stored bytes and their MD5 trailer.
        const uint64_t length = size + 16 * ((size + kChunkSize - 1) / kChunkSize);
        // The buffer grows to the largest range and is reused by later iterations, which then pay
        // for no allocation. A stored size of 150,000 bytes spans three 64 KiB chunks, so length
        // is 150,048.
        if (buffer->size() < length) buffer->resize(length);
        // This check also covers a failed open, since pread on a negative descriptor returns -1.
        if (pread(fd, buffer->data(), length, static_cast<off_t>(position)) !=
            static_cast<ssize_t>(length))
            std::abort();
    }
    close(fd);
}

void InflateOnce(std::vector<char>* out) {
    const std::string& bytes = FileBytes();
    out->resize(kSectorSize);
    for (const Payload& p : Get().payloads) {
        // On entry length is the room uncompress may fill, and on return the count it wrote, so it
        // is set afresh for each payload. No payload has a plain size above kSectorSize, so one
        // sector buffer fits them all.
        uLongf length = p.plain;
        if (uncompress(reinterpret_cast<Bytef*>(out->data()), &length,
                       reinterpret_cast<const Bytef*>(bytes.data() + p.position), p.length) != Z_OK)
            std::abort();
    }
}

void Md5Once() {
    const std::string& bytes = FileBytes();
    uint8_t digest[16];
    for (const auto& [position, size] : Get().storedRanges) {
        // Hashes everything stored for the member, offset table and uncompressed sectors included,
        // in chunks counted from the start of its range. The last chunk may be short.
        for (uint64_t at = 0; at < size; at += kChunkSize)
            Zelvarn::MD5(digest, bytes.data() + position + at,
                         std::min<uint64_t>(kChunkSize, size - at));
    }
    benchmark::DoNotOptimize(digest);
}

void BM_BareRead(benchmark::State& state) {
    std::vector<char> buffer;
    for (auto _ : state) ReadFileOnce(&buffer);
    SetBytes(state, Get().members * kMemberSize);
}

void BM_BareInflate(benchmark::State& state) {
    std::vector<char> out;
    for (auto _ : state) InflateOnce(&out);
    SetBytes(state, Get().members * kMemberSize);
}

void BM_BareMd5(benchmark::State& state) {
    for (auto _ : state) Md5Once();
    SetBytes(state, Get().members * kMemberSize);
}

BENCHMARK(BM_QFileLoadFile)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_BareRead)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_BareInflate)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_BareMd5)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Both calls do their slow first-time work here, before any benchmark starts its clock.
    Get();
    FileBytes();
    zvbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The strings repeat the names of the benchmark functions, so renaming one means changing it
    // here as well.
    reporter.PrintRatio("QFileLoadFile / (read + inflate + MD5)", {"BM_QFileLoadFile"},
                        {"BM_BareRead", "BM_BareInflate", "BM_BareMd5"});
    QFileCloseArchive(Get().archive);
    benchmark::Shutdown();
    return 0;
}
