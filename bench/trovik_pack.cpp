// Packing 256 MiB of mixed data into an archive with QFileCreateFile and QFileWriteFile, with
// the zlib pass on 16 KiB sectors and the write-back at the close, next to the work the format
// requires of it: compress2 on the same sector blocks plus the CRC32 and the MD5 of each
// member's plain bytes (its attributes). The closing ratios compare packing with that work and
// with compress2 alone; under --benchmark_repetitions they use the means.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/hash/md5.h"
#include "core/startup/startup.h"
#include "ratio_reporter.h"
#include "scratch_file.h"
#include "seed_archive.h"
#include "support/test_data_support.h"
#include "trovik/qfile.h"

namespace {

using namespace Zelvarn::Trovik;

constexpr uint32_t kMembers = 16;
constexpr uint32_t kMemberSize = 16u << 20;
constexpr uint32_t kSectorSize = 16 * 1024;
constexpr uint16_t kSectorShift = 5;
// Must divide kMemberSize evenly, because PackOnce writes full pieces and would otherwise read
// past the end of a member's data. Here a member takes 16 writes of 64 sectors each.
constexpr uint32_t kPiece = 1u << 20;

struct Fixture {
    std::vector<std::string> data;
    std::string path;
};

// Prepares the plain data and a path once, for the whole process. No archive is created here;
// PackOnce does that on each pass. The seeds differ by member, so no two members are built from
// the same one.
const Fixture& Get() {
    static Fixture* fixture = [] {
        auto* f = new Fixture;
        Zelvarn::Startup::Run();
        for (uint32_t i = 0; i < kMembers; ++i)
            f->data.push_back(zvtest::MixedBytes(kMemberSize, 200 + i));
        f->path = zvbench::ScratchPath("zv-trovik-pack-", ".tvk");
        return f;
    }();
    return *fixture;
}

uint64_t TotalBytes() {
    // Widened before the multiplication, so that larger constants would not overflow 32 bits; the
    // present ones give 256 MiB.
    return uint64_t{kMembers} * kMemberSize;
}

void SetBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TotalBytes()));
}

// Makes one complete archive: seed file, writable open, members, close. All of it is timed,
// removal of the previous archive included, and false comes back if any step after the removal
// fails.
bool PackOnce(const Fixture& f) {
    // Each pass must start from a fresh archive and not add to the last one. The result is ignored
    // because on the first pass there may be nothing to remove.
    std::remove(f.path.c_str());
    tvktool::SeedOptions seed;
    seed.version = 3;
    seed.sectorShift = kSectorShift;
    std::string error;
    if (!tvktool::WriteSeedArchive(f.path, seed, &error)) return false;
    ArchiveHandle archive = 0;
    if (!QFileOpenArchive(f.path.c_str(), 0, kOpenWritable | kOpenLoadTables, &archive))
        return false;
    bool ok = true;
    for (uint32_t i = 0; i < kMembers && ok; ++i) {
        const std::string name = "Data\\member" + std::to_string(i) + ".bin";
        HQFILERecord* file = nullptr;
        // The full size is declared at creation, and the pieces written below add up to exactly
        // that.
        ok = QFileCreateFile(name.c_str(), archive, kMemberSize,
                             uint32_t{kFileCompress} | kFileWrite, &file);
        // Testing ok first ends the loop at the first failed write, so a later success can't hide
        // the failure.
        for (uint32_t at = 0; ok && at < kMemberSize; at += kPiece)
            ok = QFileWriteFile(file, f.data[i].data() + at, kPiece);
        // The close stands left of ok so that an earlier failure can't short-circuit it away; its
        // own result still counts.
        ok = QFileCloseFile(file) && ok;
    }
    // Closing does the write-back, so its result decides whether the pass succeeded, and its time
    // belongs to packing.
    return QFileCloseArchive(archive) && ok;
}

void BM_PackArchive(benchmark::State& state) {
    const Fixture& f = Get();
    for (auto _ : state) {
        if (!PackOnce(f)) state.SkipWithError("packing failed");
    }
    SetBytes(state);
}

void BM_Compress2Sectors(benchmark::State& state) {
    const Fixture& f = Get();
    // compressBound gives the worst case for one sector, so data that doesn't shrink still fits,
    // and the buffer serves all sectors without new allocations.
    std::vector<Bytef> out(compressBound(kSectorSize));
    for (auto _ : state) {
        for (const std::string& member : f.data) {
            for (uint32_t at = 0; at < kMemberSize; at += kSectorSize) {
                // compress2 reads length as the room available and overwrites it with the
                // compressed size. Without the reset, the next sector would be limited to the size
                // of the last one.
                uLongf length = out.size();
                if (compress2(out.data(), &length,
                              reinterpret_cast<const Bytef*>(member.data() + at), kSectorSize,
                              Z_DEFAULT_COMPRESSION) != Z_OK)
                    state.SkipWithError("compress2 failed");
                benchmark::DoNotOptimize(out.data());
            }
        }
    }
    SetBytes(state);
}

// compress2 on every sector, and the member's CRC32 and MD5 as its attributes hold them.
void BM_FormatWork(benchmark::State& state) {
    const Fixture& f = Get();
    std::vector<Bytef> out(compressBound(kSectorSize));
    for (auto _ : state) {
        for (const std::string& member : f.data) {
            Zelvarn::MD5Context md5;
            Zelvarn::MD5Init(&md5);
            // Called with a null buffer, crc32 returns its starting value, which each later call
            // takes and continues.
            uLong crc = crc32(0, nullptr, 0);
            for (uint32_t at = 0; at < kMemberSize; at += kSectorSize) {
                const Bytef* sector = reinterpret_cast<const Bytef*>(member.data() + at);
                uLongf length = out.size();
                if (compress2(out.data(), &length, sector, kSectorSize, Z_DEFAULT_COMPRESSION) !=
                    Z_OK)
                    state.SkipWithError("compress2 failed");
                // Checksum and digest are both carried from sector to sector, so after 1024
                // sectors they equal those of the whole 16 MiB member taken in one go. They cover
                // the plain bytes, not the compressed output.
                crc = crc32(crc, sector, kSectorSize);
                Zelvarn::MD5Update(&md5, sector, kSectorSize);
                benchmark::DoNotOptimize(out.data());
            }
            uint8_t digest[16];
            Zelvarn::MD5Final(&md5, digest);
            benchmark::DoNotOptimize(digest);
            benchmark::DoNotOptimize(crc);
        }
    }
    SetBytes(state);
}

BENCHMARK(BM_PackArchive)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_FormatWork)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_Compress2Sectors)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Generates the 256 MiB of input before the first timed run.
    Get();
    zvbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Both ratios share the packing time on top. The first sets it against compression plus
    // checksums, the second against compression alone, so the gap between them shows what the
    // checksums weigh.
    reporter.PrintRatio("packing / the format's work (compress2, CRC32, MD5)", {"BM_PackArchive"},
                        {"BM_FormatWork"});
    reporter.PrintRatio("packing / compress2 alone on the same sectors", {"BM_PackArchive"},
                        {"BM_Compress2Sectors"});
    benchmark::Shutdown();
    return 0;
}
