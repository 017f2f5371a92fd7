// Extraction and verification of a 256 MiB agent package (2048 members of 128 KiB in 4 KiB
// zlib sectors, as tvktool makes it) into a folder, next to the same work done bare on the same
// bytes: reading each member's stored bytes, inflating its sectors with zlib, writing the files,
// and reading them back for one MD5 pass. The ratio of the first to the second is printed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bootstrapper/package_extraction.h"
#include "core/hash/md5.h"
#include "core/startup/startup.h"
#include "ratio_reporter.h"
#include "scratch_file.h"
#include "support/test_data_support.h"
#include "support/tvk_builder_support.h"
#include "trovik/archive_format.h"
#include "trovik/archive_record.h"
#include "trovik/qfile.h"

namespace {

using namespace Zelvarn::Trovik;

// Sets the package extractor beside a hand-written loop that starts from the same archive bytes.
// Get() builds the package on first use, writes it to scratch storage and parses its sector
// tables, so the bare loop needs no archive code while it is timed. The two benchmarks extract
// into sibling folders below the fixture's, and remove them with the clock paused so that the next
// iteration starts from an empty place. main builds the fixture before any benchmark runs and
// takes the closing ratio from the times the reporter kept.
constexpr uint32_t kMembers = 2048;
constexpr uint32_t kMemberSize = 128 * 1024;
// Has to agree with the sectorShift of 3 given to the builder, because Get() works out the sector
// count from it: 131072 / 4096 = 32 sectors for a member.
constexpr uint32_t kSectorSize = 4096;

// One sector as the bare loop needs it. For a coded sector, position and length already leave out
// the byte that precedes the zlib stream.
struct Payload {
    uint64_t position;  // in the file
    uint32_t length;
    uint32_t plain;
    bool coded;
};

// The name is the key into the builder's layout. position and stored stay 0 until Build() has
// placed the members.
struct Member {
    std::string name;
    std::string file;  // below the bare destination
    uint64_t position;
    uint64_t stored;
    std::vector<Payload> sectors;
};

// Allocated once and not freed, so references to it hold until the process ends. The folder on
// disk goes through the exit handler that ScratchPath registers.
struct Fixture {
    std::string folder;
    std::string path;
    std::vector<Member> members;
};

const Fixture& Get() {
    static Fixture* fixture = [] {
        auto* f = new Fixture;
        Zelvarn::Startup::Run();
        zvtest::TvkOptions options;
        options.version = 3;
        options.sectorShift = 3;
        options.attributes = kAttributeCrc32 | kAttributeMd5;
        zvtest::TvkBuilder builder(options);
        for (uint32_t i = 0; i < kMembers; ++i) {
            // Spreads the members over 16 folders, 128 in each: member 17 becomes
            // data1\member17.bin. The number runs over the whole package, so the flat names used
            // by the bare loop cannot collide.
            const std::string name = "Agent.3100\\data" + std::to_string(i % 16) + "\\member" +
                                     std::to_string(i) + ".bin";
            builder.AddSectored(name, zvtest::MixedBytes(kMemberSize, 100 + i));
            f->members.push_back({name, "member" + std::to_string(i) + ".bin", 0, 0, {}});
        }
        zvtest::TvkLayout layout;
        const std::string bytes = builder.Build(&layout);
        // ScratchPath only makes up the path and registers its removal, so the folder has to be
        // created before the package is written into it.
        f->folder = zvbench::ScratchPath("zv-package-bench-");
        std::filesystem::create_directories(f->folder);
        f->path = f->folder + "/SetupWin.tvk";
        zvbench::WriteScratchFile(f->path, bytes);
        for (Member& m : f->members) {
            const zvtest::TvkMemberLayout& l = layout.members.at(m.name);
            m.position = layout.base + l.dataPosition;
            m.stored = l.storedSize;
            // The member's data opens with a table of 32-bit offsets counted from the member's own
            // start. Sector s lies between entries s and s + 1, so 32 sectors take 33 entries.
            for (uint32_t s = 0; s < kMemberSize / kSectorSize; ++s) {
                const uint32_t from = zvtest::GetU32(bytes, m.position + 4 * s);
                const uint32_t to = zvtest::GetU32(bytes, m.position + 4 * s + 4);
                // A sector that takes up fewer than 4096 bytes was compressed, and one of the full
                // size is stored as it is. With from = 200 and to = 1700 the span is 1500, so the
                // zlib data starts at offset 201 and is 1499 bytes long.
                const bool coded = to - from < kSectorSize;
                m.sectors.push_back({m.position + from + (coded ? 1 : 0),
                                     to - from - (coded ? 1 : 0), kSectorSize, coded});
            }
        }
        std::printf("package: %zu bytes for %u members of %u bytes\n", bytes.size(), kMembers,
                    kMemberSize);
        return f;
    }();
    return *fixture;
}

// Counts unpacked bytes, 256 MiB per iteration, so both benchmarks report a rate on the same
// scale. The cast comes first to keep the whole product in 64 bits.
void SetBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMembers * kMemberSize);
}

// The setup's road: every member under ".temp" names, checked against its MD5, committed.
void BM_ExtractAndVerify(benchmark::State& state) {
    const Fixture& f = Get();
    const std::string dest = f.folder + "/road";
    ArchiveHandle archive = 0;
    // Opened once outside the loop, so the cost of opening the archive is not part of the measured
    // time.
    if (!QFileOpenArchive(f.path.c_str(), 0, kOpenKeepMd5 | kOpenKeepCrc32, &archive)) std::abort();
    for (auto _ : state) {
        // A new job for each pass, so the file count and the verification result checked below
        // belong to this pass alone.
        Bootstrapper::ExtractionJob job;
        job.destination = dest;
        job.archive = archive;
        job.verify = true;
        Bootstrapper::ExtractArchive(job, "");
        if (job.extractedFiles != kMembers ||
            job.verification != Bootstrapper::VerifyResult::kVerified)
            state.SkipWithError("extraction failed");
        state.PauseTiming();
        std::filesystem::remove_all(dest);
        state.ResumeTiming();
    }
    QFileCloseArchive(archive);
    SetBytes(state);
}

// The same bytes by hand: read, inflate, write, read back, MD5.
void BM_Bare(benchmark::State& state) {
    const Fixture& f = Get();
    const std::string dest = f.folder + "/bare";
    // Shared by all members, so allocation hardly counts in the timing: stored grows to the
    // largest member met and then stays.
    std::vector<char> stored, plain(kMemberSize), back(kMemberSize);
    for (auto _ : state) {
        std::filesystem::create_directories(dest);
        const int in = open(f.path.c_str(), O_RDONLY);
        for (const Member& m : f.members) {
            if (stored.size() < m.stored) stored.resize(m.stored);
            // One read brings in the offset table and all sectors of the member. A short read
            // aborts, as the sectors would otherwise be inflated from stale bytes.
            if (pread(in, stored.data(), m.stored, static_cast<off_t>(m.position)) !=
                static_cast<ssize_t>(m.stored))
                std::abort();
            for (size_t s = 0; s < m.sectors.size(); ++s) {
                const Payload& p = m.sectors[s];
                // Payload positions count from the start of the file and the buffer starts at the
                // member, so a sector at 10201 in a member at 10000 is found at buffer offset 201.
                const char* source = stored.data() + (p.position - m.position);
                char* target = plain.data() + s * kSectorSize;
                // uncompress takes the room in the target here and overwrites it with the size
                // produced, so it has to be set anew for each sector.
                uLongf length = p.plain;
                if (!p.coded)
                    std::memcpy(target, source, p.plain);
                else if (uncompress(reinterpret_cast<Bytef*>(target), &length,
                                    reinterpret_cast<const Bytef*>(source), p.length) != Z_OK)
                    std::abort();
            }
            const std::string path = dest + "/" + m.file;
            const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || write(out, plain.data(), kMemberSize) != kMemberSize) std::abort();
            close(out);
            const int check = open(path.c_str(), O_RDONLY);
            if (check < 0 || read(check, back.data(), kMemberSize) != kMemberSize) std::abort();
            close(check);
            uint8_t digest[16];
            Zelvarn::MD5(digest, back.data(), kMemberSize);
            // Nothing reads the digest, and this keeps the compiler from dropping the MD5 pass.
            benchmark::DoNotOptimize(digest);
        }
        close(in);
        state.PauseTiming();
        std::filesystem::remove_all(dest);
        state.ResumeTiming();
    }
    SetBytes(state);
}

BENCHMARK(BM_ExtractAndVerify)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_Bare)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

// Written out in place of BENCHMARK_MAIN because the reporter has to outlive the run: its stored
// times are read afterwards.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Get();
    zvbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The names have to match the keys the reporter stores, which are the function names. If a
    // filter on the command line leaves one of the two out, no ratio is printed.
    reporter.PrintRatio("extract and verify / (read + inflate + write + read back + MD5)",
                        {"BM_ExtractAndVerify"}, {"BM_Bare"});
    benchmark::Shutdown();
    return 0;
}
