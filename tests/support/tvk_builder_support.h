#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "compression/compression.h"

// Builds TVK archives for tests, from the format alone: headers of every version, a prefix
// in front (an executable-like stub, a user-data header), classic tables (compressed,
// scrambled, with a hi-block table), bit-packed tables, data MD5s, "(listfile)",
// "(attributes)" and members of every kind.
namespace zvtest {

struct TvkMember {
    enum Kind {
        kPlain,       // stored as it is
        kSingleUnit,  // one compressed unit, no sector table
        kSectored,    // compressed sectors behind a sector table
        kImplode,     // sectors in the old implode coding, no type byte
        kDeleteMarker,
        kRaw,  // `stored`, `fileSize` and `flags` exactly as given
    };

    std::string name;
    std::string data;
    Kind kind = kPlain;
    std::vector<System_QComp::CompressionPass> passes{{0x02, 0}};
    bool checksums = false;    // a sector checksum block
    bool checksumAll = false;  // also for sectors the writer leaves unchecked (zlib and such)
    bool scrambled = false;    // 0x10000
    bool keyAdjusted = false;  // 0x20000
    uint16_t locale = 0;
    uint8_t platform = 0;
    bool listed = true;       // named in "(listfile)"
    uint32_t extraFlags = 0;  // ORed into the flags
    uint64_t gapBefore = 0;   // zero bytes left in front of the member's data
    // kRaw
    std::string stored;
    uint64_t fileSize = 0;
    uint32_t flags = 0;
    // "(attributes)" values
    uint64_t fileTime = 0;
    bool patchBit = false;
};

struct TvkOptions {
    uint16_t version = 1;
    uint32_t headerSize = 0;     // 0: the version's size (v2: 68)
    uint16_t sectorShift = 3;    // 4 KiB sectors
    uint32_t rawChunkSize = 0;   // data MD5s (version 3)
    uint32_t hashTableSize = 0;  // 0: a power of two at least 4 and 4/3 of the entries
    bool compressTables = false;
    bool hiBlockTable = false;  // versions 1 to 3
    bool bitPacked = false;     // version 3: the bit-packed hash and block tables as well
    bool compressBitPacked = false;
    bool listFile = true;
    uint32_t attributes = 0;    // AttributeArray bits
    uint32_t deletedSlots = 0;  // empty hash slots marked deleted
    std::string prefix;         // bytes in front of everything
    bool userData = false;      // a user-data header right after the prefix
    uint32_t userDataSize = 0;  // bytes of user data behind it
};

struct TvkMemberLayout {
    uint64_t dataPosition;  // header-relative
    uint64_t storedSize;
    uint64_t fileSize;
    uint32_t flags;
    uint32_t blockIndex;
};

struct TvkLayout {
    uint64_t base = 0;  // of the archive header in the file
    uint64_t userDataPosition = 0;
    uint64_t hashTablePosition = 0;  // header-relative, as all below
    uint64_t blockTablePosition = 0;
    uint64_t hiBlockTablePosition = 0;
    uint64_t hetTablePosition = 0;
    uint64_t betTablePosition = 0;
    uint64_t archiveSize = 0;
    uint32_t hashTableCount = 0;
    uint32_t blockCount = 0;
    // By name; a name added with several locales keeps its last.
    std::map<std::string, TvkMemberLayout> members;
    std::vector<TvkMemberLayout> blocks;
};

class TvkBuilder {
  public:
    explicit TvkBuilder(TvkOptions options = {});

    TvkBuilder& Add(TvkMember member);
    TvkBuilder& AddPlain(const std::string& name, const std::string& data);
    TvkBuilder& AddSectored(const std::string& name, const std::string& data,
                            std::vector<System_QComp::CompressionPass> passes = {{0x02, 0}},
                            bool checksums = false);

    // The whole file in memory.
    std::string Build(TvkLayout* layout = nullptr) const;
    // The file on disk, gaps left as holes; for archives with members past 4 GiB.
    bool WriteTo(const std::string& path, TvkLayout* layout = nullptr) const;

    const TvkOptions& options() const { return options_; }

  private:
    struct Segment {
        uint64_t position;
        std::string bytes;
    };
    std::vector<Segment> Assemble(TvkLayout* layout) const;

    TvkOptions options_;
    std::vector<TvkMember> members_;
};

// Little-endian edits of built bytes.
void PutU32(std::string* bytes, uint64_t position, uint32_t value);
uint32_t GetU32(const std::string& bytes, uint64_t position);
// Recomputes the MD5 of a version-3 header at base after an edit.
void FixHeaderMd5(std::string* bytes, uint64_t base);

}  // namespace zvtest
