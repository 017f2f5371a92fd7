// Writes the seed archives of the archive fuzzer: make_corpus <folder>.
#include <cstdio>
#include <string>

#include "support/implode_encoder_support.h"
#include "support/temp_dir.h"
#include "support/test_data_support.h"
#include "support/tvk_builder_support.h"
#include "trovik/archive_format.h"

namespace {

using namespace zvtest;
using namespace Zelvarn::Trovik;

// Sets only the fields that the generated members share; checksums, passes, locale and the like
// are set by the caller on the returned copy.
TvkMember Member(const std::string& name, TvkMember::Kind kind, size_t size, uint32_t seed) {
    TvkMember m;
    m.name = name;
    m.kind = kind;
    m.data = MixedBytes(size, seed);
    return m;
}

// Adds the same eight entries to every seed, so the archives differ only in their container
// options.
void AddKinds(TvkBuilder* builder) {
    builder->AddPlain("Data\\plain.txt", TextBytes(700, 1));
    builder->Add(Member("Data\\single.bin", TvkMember::kSingleUnit, 1500, 2));
    // With 1 KiB sectors, 2500 bytes make two full sectors and a last one of 452 bytes, which
    // covers a short final sector.
    TvkMember zlib = Member("Data\\Sub\\zlib.bin", TvkMember::kSectored, 2500, 3);
    zlib.checksums = true;
    zlib.checksumAll = true;
    builder->Add(zlib);
    TvkMember zero = Member("Data\\zero.bin", TvkMember::kSectored, 1800, 4);
    // Two passes on one member, where lzma.bin below has a single one.
    zero.passes = {{0x20, 0}, {0x10, 0}};
    zero.checksums = true;
    zero.scrambled = true;
    builder->Add(zero);
    TvkMember lzma = Member("lzma.bin", TvkMember::kSectored, 1200, 5);
    lzma.passes = {{0x12, 0}};
    lzma.keyAdjusted = true;
    builder->Add(lzma);
    builder->Add(Member("implode.bin", TvkMember::kImplode, 1300, 6));
    // A marker carries a name and a kind but no data.
    TvkMember marker;
    marker.name = "Data\\deleted.txt";
    marker.kind = TvkMember::kDeleteMarker;
    builder->Add(marker);
    // Repeats the name of the first member under locale 0x407 with 100 bytes instead of 700, so
    // one name has two entries that the locale tells apart.
    TvkMember german = Member("Data\\plain.txt", TvkMember::kPlain, 100, 7);
    german.locale = 0x407;
    builder->Add(german);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    struct Seed {
        const char* name;
        TvkOptions options;
    };
    std::vector<Seed> seeds;
    auto options = [](uint16_t version) {
        TvkOptions o;
        o.version = version;
        o.sectorShift = 1;  // 1 KiB sectors keep the seeds small
        return o;
    };
    seeds.push_back({"v0", options(0)});
    {
        TvkOptions o = options(1);
        o.hiBlockTable = true;
        o.compressTables = true;
        o.attributes = kAttributeCrc32 | kAttributeMd5 | kAttributePatchBits;
        seeds.push_back({"v1-hiblock-compressed", o});
    }
    {
        TvkOptions o = options(2);
        // 2 + 510 characters make a prefix of exactly 512 bytes.
        o.prefix = "MZ" + std::string(510, '\x90');
        seeds.push_back({"v2-behind-stub", o});
    }
    {
        TvkOptions o = options(3);
        // Half a sector, so each full 1 KiB sector spans two chunks. The last seed uses 1024,
        // where chunk and sector sizes are equal.
        o.rawChunkSize = 512;
        o.attributes = kAttributeCrc32 | kAttributeFileTime | kAttributeMd5;
        seeds.push_back({"v3-md5", o});
    }
    {
        TvkOptions o = options(3);
        o.bitPacked = true;
        o.compressBitPacked = true;
        o.rawChunkSize = 1024;
        o.userData = true;
        // An odd size, so the user data length is not a multiple of any usual alignment.
        o.userDataSize = 37;
        seeds.push_back({"v3-bitpacked-userdata", o});
    }
    // A new builder for each seed keeps members from piling up across archives. For the folder
    // "out", the first seed is written to out/v0.tvk.
    for (const Seed& seed : seeds) {
        TvkBuilder builder(seed.options);
        AddKinds(&builder);
        WriteFile(std::string(argv[1]) + "/" + seed.name + ".tvk", builder.Build());
    }
    return 0;
}
