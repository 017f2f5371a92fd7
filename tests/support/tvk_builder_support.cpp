/*
 * Lays out a TVK archive as a list of positioned byte segments, then turns that list into a string
 * in memory or a file on disk. Assemble encodes the members in the order they were added, appends
 * the list and attributes members, then the tables, and emits the header last because it carries
 * their positions, sizes and digests. Positions inside the archive count from the header; the base
 * in front of it, made of prefix and user data, is added when a segment is recorded. The functions
 * at the end patch bytes of a built archive, and FixHeaderMd5 has to run after the header edit it
 * covers.
 */
#include "support/tvk_builder_support.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "core/hash/lookup3.h"
#include "core/hash/md5.h"
#include "support/implode_encoder_support.h"
#include "trovik/archive_format.h"

namespace zvtest {
namespace {

using namespace Zelvarn::Trovik;

// Copies the value in host byte order, so the output is little-endian only on a little-endian
// machine.
void Append32(std::string* out, uint32_t value) {
    out->append(reinterpret_cast<const char*>(&value), 4);
}

void Append64(std::string* out, uint64_t value) {
    out->append(reinterpret_cast<const char*>(&value), 8);
}

// Adler-32 seeded with 0 instead of zlib's usual 1. With that seed an empty sector, or one of zero
// bytes alone, sums to 0, and Encode writes 0 for a sector without a checksum, so a real sum of 0
// becomes 0xFFFFFFFF.
uint32_t SectorSum(const std::string& stored) {
    const uint32_t sum = static_cast<uint32_t>(adler32(
        0, reinterpret_cast<const Bytef*>(stored.data()), static_cast<uInt>(stored.size())));
    return sum == 0 ? 0xFFFFFFFF : sum;
}

// One block through the dispatcher; the plain bytes when nothing is smaller.
std::string Compress(const std::string& plain,
                     const std::vector<System_QComp::CompressionPass>& passes, bool* checksum) {
    std::string out(plain.size(), '\0');
    // Goes in as the room in out, which is the plain size, and comes back as the number of bytes
    // written; out is cut to it below. Empty input skips the dispatcher and gives an empty string
    // with the checksum flag left true.
    uint32_t length = static_cast<uint32_t>(plain.size());
    bool flag = true;
    if (!plain.empty())
        System_QComp::Compress(out.data(), &length, &flag, plain.data(),
                               static_cast<uint32_t>(plain.size()),
                               static_cast<uint32_t>(passes.size()), passes.data());
    out.resize(plain.empty() ? 0 : length);
    if (checksum) *checksum = flag;
    return out;
}

// Keeps the coded form only when it is strictly smaller. On a tie the plain bytes stay, so a
// stored size below the plain size is the sign of a coded sector.
std::string ImplodeSector(const std::string& plain) {
    std::string coded = Implode(plain, 1, 6);
    return coded.size() < plain.size() ? coded : plain;
}

// One raw 16-byte digest per chunk, the last over whatever remains: 10000 stored bytes in chunks
// of 4096 give digests over 4096, 4096 and 1808 bytes, 48 bytes in all. Empty input gives an empty
// trailer. A chunk size of 0 turns trailers off and has to return early, because the loop would
// not advance.
std::string Md5Trailer(const std::string& stored, uint32_t chunkSize) {
    std::string trailer;
    if (chunkSize == 0) return trailer;
    for (size_t at = 0; at < stored.size(); at += chunkSize) {
        uint8_t digest[16];
        Zelvarn::MD5(digest, stored.data() + at, std::min<size_t>(chunkSize, stored.size() - at));
        trailer.append(reinterpret_cast<const char*>(digest), 16);
    }
    return trailer;
}

std::string Md5Of(const std::string& bytes) {
    uint8_t digest[16];
    Zelvarn::MD5(digest, bytes.data(), bytes.size());
    return std::string(reinterpret_cast<const char*>(digest), 16);
}

// The number of bits needed to hold the value: 0 gives 0, 1 gives 1, 5 gives 3 and 8 gives 4.
uint32_t BitLength(uint64_t value) {
    uint32_t bits = 0;
    for (; value; value >>= 1) ++bits;
    return bits;
}

// Writes the low bits of value, least significant first, counting bits from the low end of each
// byte. Width 3 and value 5 at position 6 set bit 6 and clear bit 7 of byte 0, then set bit 0 of
// byte 1. Zero bits are cleared explicitly because SerializeHet starts from an array of 0xFF. The
// string must already be long enough; a width of 0 writes nothing.
void SetBits(std::string* bits, uint64_t position, uint32_t width, uint64_t value) {
    for (uint32_t i = 0; i < width; ++i) {
        const uint64_t bit = position + i;
        const char mask = static_cast<char>(1 << (bit % 8));
        if ((value >> i) & 1)
            (*bits)[bit / 8] |= mask;
        else
            (*bits)[bit / 8] &= static_cast<char>(~mask);
    }
}

// Normalizes the name byte by byte before hashing, so names that normalize alike share a key. The
// forced top bit keeps the highest byte at 0x80 or above, which SerializeHet needs because it uses
// that byte as the slot tag and reads a tag of 0 as empty.
uint64_t HetKey(const std::string& name) {
    std::string lower;
    for (char c : name) lower += static_cast<char>(NormalizeHetNameByte(static_cast<uint8_t>(c)));
    return Zelvarn::Lookup3Hash64(lower.data(), lower.size()) | uint64_t{1} << 63;
}

// A placed member as the table writers see it. Its index in the blocks vector is the block index
// in the hash, block, hi-block and bit-packed tables, so the vector must not be reordered once
// filled.
struct Block {
    std::string name;
    std::string stored;  // with the MD5 trailer added separately
    // Relative to the archive header, not to the start of the file.
    uint64_t position = 0;
    uint64_t fileSize = 0;
    uint32_t flags = 0;
    uint16_t locale = 0;
    uint8_t platform = 0;
    uint32_t crc = 0;
    std::string md5;  // of the file data
    uint64_t fileTime = 0;
    bool patch = false;
};

// The stored form of a member at a data position.
std::string Encode(const TvkMember& m, uint64_t position, uint32_t sectorSize, uint32_t* flags) {
    const std::string& data = m.data;
    uint32_t f = kFileExists | m.extraFlags;
    if (m.scrambled) f |= kFileScrambled;
    // Asking for an adjusted key sets the scramble bit as well, so the scrambling below runs even
    // when scrambled was left false.
    if (m.keyAdjusted) f |= kFileScrambled | kFileKeyAdjusted;
    switch (m.kind) {
        case TvkMember::kPlain:
            *flags = f;
            return data;
        case TvkMember::kDeleteMarker:
            *flags = f | kFileDeleteMarker;
            return std::string();
        case TvkMember::kRaw:
            *flags = m.flags;
            // Nothing computed above applies to a raw member: extraFlags, scrambled and
            // keyAdjusted have no effect on it.
            return m.stored;
        default:
            break;
    }
    const bool implode = m.kind == TvkMember::kImplode;
    f |= implode ? kFileImplode : kFileCompress;
    // The data position goes into the key, so it must be the very position that Assemble later
    // records for the block. Changing the layout between encoding and placing would leave the data
    // scrambled with a key that no longer matches.
    const uint32_t key = MemberFileKey(m.name.c_str(), position, data.size(), f);
    // The single-unit bit in extraFlags turns a sectored or imploded member into one unit too. The
    // whole unit is scrambled with the key itself, without a sector index, and gets neither an
    // offset table nor a checksum block.
    if (m.kind == TvkMember::kSingleUnit || (m.extraFlags & kFileSingleUnit)) {
        f |= kFileSingleUnit;
        std::string unit = implode ? ImplodeSector(data) : Compress(data, m.passes, nullptr);
        if (f & kFileScrambleMask) ScrambleTableWords(unit.data(), unit.size(), key);
        *flags = f;
        return unit;
    }
    // Rounds up: 10000 bytes in 4096-byte sectors make 3, the last with 1808 bytes. Empty data
    // makes none, and the stored form is then just the offset table.
    const size_t n = (data.size() + sectorSize - 1) / sectorSize;
    std::vector<std::string> sectors;
    std::string sums;
    for (size_t i = 0; i < n; ++i) {
        const std::string plain = data.substr(i * sectorSize, sectorSize);
        bool checked = true;
        std::string stored = implode ? ImplodeSector(plain) : Compress(plain, m.passes, &checked);
        // The sum is taken over the compressed bytes, so it has to come before the scrambling
        // below. Sectors that Compress reports as unchecked get 0 unless checksumAll is set;
        // imploded sectors leave checked at true and are summed whenever checksums are on.
        Append32(&sums, m.checksums && (checked || m.checksumAll) ? SectorSum(stored) : 0);
        if (f & kFileScrambleMask)
            ScrambleTableWords(stored.data(), stored.size(), key + static_cast<uint32_t>(i));
        sectors.push_back(std::move(stored));
    }
    if (m.checksums) f |= kFileSectorChecksums;
    // Compressed like a sector but appended without scrambling, even when the member itself is
    // scrambled.
    std::string sumBlock = m.checksums ? Compress(sums, {{0x20, 0}}, nullptr) : std::string();
    std::vector<uint32_t> table;
    // Offsets count from the start of the table, so the first sector begins right behind it. Three
    // sectors with checksums need 4 * 4 + 4 = 20 bytes of table; with stored sizes 1000, 1200 and
    // 500 the entries are 20, 1020, 2220 and 2720, then 2720 plus the size of the checksum block.
    uint32_t offset = static_cast<uint32_t>(4 * (n + 1) + (m.checksums ? 4 : 0));
    for (const std::string& s : sectors) {
        table.push_back(offset);
        offset += static_cast<uint32_t>(s.size());
    }
    // This entry ends the last sector and, with checksums on, is also where the checksum block
    // starts.
    table.push_back(offset);
    if (m.checksums) table.push_back(offset + static_cast<uint32_t>(sumBlock.size()));
    std::string out(reinterpret_cast<const char*>(table.data()), 4 * table.size());
    // The table takes the key just below that of sector 0. It must be scrambled before the sectors
    // are appended, since they were already scrambled one by one with key + i.
    if (f & kFileScrambleMask) ScrambleTableWords(out.data(), out.size(), key - 1);
    for (const std::string& s : sectors) out += s;
    out += sumBlock;
    *flags = f;
    return out;
}

// Builds an open-addressed table with linear probing: one tag byte per slot, then a packed array
// of block indexes. It also fills nameHashes, which SerializeBet needs, so it has to run first.
// HetSlotCount must give at least one slot per named block, or the probe would not end.
std::string SerializeHet(const std::vector<Block>& blocks, std::vector<uint64_t>* nameHashes) {
    const uint32_t m = static_cast<uint32_t>(blocks.size());
    const uint32_t slots = HetSlotCount(m);
    // Sized for the block count rather than the highest index, which keeps the all-ones pattern of
    // unused slots from being a valid index. Three blocks need 2 bits: indexes 0 to 2, with 3 left
    // for unused slots. The minimum of 1 covers an archive without blocks.
    const uint32_t indexWidth = std::max<uint32_t>(1, BitLength(m));
    std::string tags(slots, '\0');
    std::string indexes(BitArrayBytes(uint64_t{slots} * indexWidth), '\xFF');
    nameHashes->assign(blocks.size(), 0);
    for (uint32_t b = 0; b < m; ++b) {
        // An unnamed block cannot be looked up by name; it takes no slot and keeps a name hash of
        // 0.
        if (blocks[b].name.empty()) continue;
        const uint64_t key = HetKey(blocks[b].name);
        uint32_t slot = static_cast<uint32_t>(key % slots);
        while (tags[slot] != 0) slot = (slot + 1) % slots;
        // The key is split in two: the top 8 bits become the tag here and the low 56 bits go to
        // nameHashes. A key of 0x9A00000000001234 gives tag 0x9A and name hash 0x1234. The slot
        // itself came from the whole key.
        tags[slot] = static_cast<char>(key >> 56);
        SetBits(&indexes, uint64_t{slot} * indexWidth, indexWidth, b);
        (*nameHashes)[b] = key & ((uint64_t{1} << 56) - 1);
    }
    std::string out;
    Append32(&out, static_cast<uint32_t>(kHetHeaderSize + slots + indexes.size()));
    Append32(&out, m);
    Append32(&out, slots);
    Append32(&out, 64);
    Append32(&out, indexWidth);
    Append32(&out, 0);
    Append32(&out, indexWidth);
    Append32(&out, static_cast<uint32_t>(indexes.size()));
    return out + tags + indexes;
}

// Packs one fixed-width record per block, in block order, with each column as wide as its largest
// value needs. Flags are replaced by an index into a sorted list of the distinct values. The name
// hashes follow in an array of their own and must come from SerializeHet over the same blocks,
// because rows are matched by index.
std::string SerializeBet(const std::vector<Block>& blocks,
                         const std::vector<uint64_t>& nameHashes) {
    uint64_t maxPosition = 0, maxFile = 0, maxStored = 0;
    std::vector<uint32_t> flags;
    for (const Block& b : blocks) {
        maxPosition = std::max(maxPosition, b.position);
        maxFile = std::max(maxFile, b.fileSize);
        maxStored = std::max<uint64_t>(maxStored, b.stored.size());
        flags.push_back(b.flags);
    }
    // Sorting lets unique drop all repeats and lets the lower_bound below find the index of a
    // value.
    std::sort(flags.begin(), flags.end());
    flags.erase(std::unique(flags.begin(), flags.end()), flags.end());
    // For example, a highest position of 5000, file size of 10000 and stored size of 300 take 13,
    // 14 and 9 bits. With two distinct flag values the index takes 2 more, so a record is 38 bits
    // long.
    const uint32_t positionWidth = BitLength(maxPosition);
    const uint32_t fileWidth = BitLength(maxFile);
    const uint32_t storedWidth = BitLength(maxStored);
    // A single flag value needs no column, because its index can only be 0.
    const uint32_t flagWidth = flags.size() > 1 ? BitLength(flags.size()) : 0;
    const uint32_t entryWidth = positionWidth + fileWidth + storedWidth + flagWidth;
    const uint32_t count = static_cast<uint32_t>(blocks.size());
    std::string entries(BitArrayBytes(uint64_t{count} * entryWidth), '\0');
    std::string hashes(BitArrayBytes(uint64_t{count} * 56), '\0');
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t bit = uint64_t{i} * entryWidth;
        SetBits(&entries, bit, positionWidth, blocks[i].position);
        SetBits(&entries, bit + positionWidth, fileWidth, blocks[i].fileSize);
        SetBits(&entries, bit + positionWidth + fileWidth, storedWidth, blocks[i].stored.size());
        // The match is exact, since the flags of each block were put in the list above.
        const auto at =
            std::lower_bound(flags.begin(), flags.end(), blocks[i].flags) - flags.begin();
        SetBits(&entries, bit + positionWidth + fileWidth + storedWidth, flagWidth, at);
        SetBits(&hashes, uint64_t{i} * 56, 56, nameHashes[i]);
    }
    std::string out;
    // After the total size, the block count and the record width come the bit offsets of the
    // columns, then their widths. With columns of 13, 14, 9 and 2 bits the offsets are 0, 13, 27
    // and 36.
    const uint32_t fields[] = {
        static_cast<uint32_t>(kBetHeaderSize + 4 * flags.size() + entries.size() + hashes.size()),
        count,
        0,
        entryWidth,
        0,
        positionWidth,
        positionWidth + fileWidth,
        positionWidth + fileWidth + storedWidth,
        0,
        positionWidth,
        fileWidth,
        storedWidth,
        flagWidth,
        0,
        56,
        0,
        56,
        static_cast<uint32_t>(hashes.size()),
        static_cast<uint32_t>(flags.size())};
    for (uint32_t value : fields) Append32(&out, value);
    for (uint32_t value : flags) Append32(&out, value);
    return out + entries + hashes;
}

// The 12-byte prefix, the data (compressed when asked and smaller), scrambled with the key.
std::string StoreBitPacked(uint32_t signature, const std::string& data, bool compress,
                           uint32_t key) {
    std::string payload = compress ? Compress(data, {{0x02, 0}}, nullptr) : data;
    ScrambleTableWords(payload.data(), payload.size(), key);
    std::string out;
    Append32(&out, signature);
    Append32(&out, kBitPackedVersion);
    // Holds the size before compression, so a payload shorter than this is known to be compressed.
    Append32(&out, static_cast<uint32_t>(data.size()));
    return out + payload;
}

// Compression comes before scrambling, so a reader has to undo them in the opposite order. Unlike
// the bit-packed tables there is no prefix, and the plain size has to be worked out from the entry
// count in the header.
std::string StoreClassic(std::string plain, bool compress, uint32_t key) {
    if (compress) plain = Compress(plain, {{0x02, 0}}, nullptr);
    ScrambleTableWords(plain.data(), plain.size(), key);
    return plain;
}

}  // namespace

TvkBuilder::TvkBuilder(TvkOptions options) : options_(std::move(options)) {}

TvkBuilder& TvkBuilder::Add(TvkMember member) {
    members_.push_back(std::move(member));
    return *this;
}

TvkBuilder& TvkBuilder::AddPlain(const std::string& name, const std::string& data) {
    TvkMember m;
    m.name = name;
    m.data = data;
    return Add(std::move(m));
}

TvkBuilder& TvkBuilder::AddSectored(const std::string& name, const std::string& data,
                                    std::vector<System_QComp::CompressionPass> passes,
                                    bool checksums) {
    TvkMember m;
    m.name = name;
    m.data = data;
    m.kind = TvkMember::kSectored;
    m.passes = std::move(passes);
    m.checksums = checksums;
    return Add(std::move(m));
}

// Does the layout for both Build and WriteTo. A running position starts behind the header, each
// piece is recorded at base + position, and the position then moves on by its size. The order of
// the steps fixes the order in the file, apart from the header, which is recorded last but sits at
// base.
std::vector<TvkBuilder::Segment> TvkBuilder::Assemble(TvkLayout* layout) const {
    const TvkOptions& o = options_;
    const uint16_t version = o.version;
    const uint32_t headerSize = o.headerSize   ? o.headerSize
                                : version == 0 ? kHeaderSizeV0
                                : version == 1 ? kHeaderSizeV1
                                : version == 2 ? kHeaderSizeV2
                                               : kHeaderSizeV3;
    const uint32_t sectorSize = kSectorSizeBase << o.sectorShift;
    const uint32_t chunk = version >= 3 ? o.rawChunkSize : 0;
    std::vector<Segment> segments;
    TvkLayout local;
    // Without a caller's layout the results go to a local one that is thrown away. A reused layout
    // is reset first, so no members of an earlier build linger in it.
    TvkLayout& out = layout ? *layout : local;
    out = TvkLayout{};

    if (!o.prefix.empty()) segments.push_back({0, o.prefix});
    uint64_t base = o.prefix.size();
    if (o.userData) {
        std::string user;
        Append32(&user, kUserDataSignature);
        Append32(&user, o.userDataSize);
        // The distance from the user-data header to the archive header, which is the same amount
        // that base moves by below.
        Append32(&user, kUserDataHeaderSize + o.userDataSize);
        segments.push_back({base, user + std::string(o.userDataSize, 'U')});
        out.userDataPosition = base + kUserDataHeaderSize;
        base += kUserDataHeaderSize + o.userDataSize;
    }
    out.base = base;

    // Member data, then "(listfile)" and "(attributes)".
    std::vector<Block> blocks;
    uint64_t position = headerSize;
    // Puts a block at the running position and moves past it. The trailer takes up room in the
    // file but is not part of block.stored, so the stored size in the tables leaves it out.
    auto place = [&](Block block, const std::string& trailer) {
        block.position = position;
        segments.push_back({base + position, block.stored + trailer});
        position += block.stored.size() + trailer.size();
        blocks.push_back(std::move(block));
    };
    std::vector<std::string> listed;
    for (const TvkMember& m : members_) {
        // The gap must be added before Encode, which derives the key from the final position.
        position += m.gapBefore;
        Block block;
        block.name = m.name;
        block.stored = Encode(m, position, sectorSize, &block.flags);
        block.fileSize = m.kind == TvkMember::kRaw ? m.fileSize : m.data.size();
        block.locale = m.locale;
        block.platform = m.platform;
        // The CRC and the MD5 cover the plain data. For a raw member that is m.data, not the bytes
        // in m.stored.
        block.crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(m.data.data()),
                                                static_cast<uInt>(m.data.size())));
        block.md5 = Md5Of(m.data);
        block.fileTime = m.fileTime;
        block.patch = m.patchBit;
        // A name added several times, for instance once per locale, is listed once.
        if (m.listed && std::find(listed.begin(), listed.end(), m.name) == listed.end())
            listed.push_back(m.name);
        const std::string trailer = Md5Trailer(block.stored, chunk);
        place(std::move(block), trailer);
    }
    // Adds a generated member with default settings: plain, unscrambled, locale 0 and file time 0.
    auto addSpecial = [&](const char* name, const std::string& data) {
        TvkMember m;
        m.name = name;
        m.data = data;
        Block block;
        block.name = name;
        block.stored = Encode(m, position, sectorSize, &block.flags);
        block.fileSize = data.size();
        block.crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
        block.md5 = Md5Of(data);
        const std::string trailer = Md5Trailer(block.stored, chunk);
        place(std::move(block), trailer);
    };
    if (o.listFile) {
        std::string text;
        for (const std::string& name : listed) text += name + "\r\n";
        addSpecial(kListFileName, text);
    }
    if (o.attributes) {
        const size_t n = blocks.size() + 1;  // the attributes member itself is the last block
        std::string text;
        Append32(&text, kAttributesVersion);
        Append32(&text, o.attributes);
        // The attributes member gets zeros in each array, because its own content is not finished
        // while the arrays are written. With three earlier blocks n is 4: entries 0 to 2 are real
        // and entry 3 is zero.
        if (o.attributes & kAttributeCrc32)
            for (size_t i = 0; i < n; ++i) Append32(&text, i + 1 < n ? blocks[i].crc : 0);
        if (o.attributes & kAttributeFileTime)
            for (size_t i = 0; i < n; ++i) Append64(&text, i + 1 < n ? blocks[i].fileTime : 0);
        if (o.attributes & kAttributeMd5)
            for (size_t i = 0; i < n; ++i)
                text += i + 1 < n ? blocks[i].md5 : std::string(16, '\0');
        if (o.attributes & kAttributePatchBits) {
            // Bits run from the high end of each byte, the opposite of SetBits: block 0 is 0x80 of
            // byte 0 and block 9 is 0x40 of byte 1. The attributes member has no bit here.
            std::string bits((n - 1 + 7) / 8, '\0');
            for (size_t i = 0; i + 1 < n; ++i)
                if (blocks[i].patch) bits[i / 8] |= static_cast<char>(0x80 >> (i % 8));
            text += bits;
        }
        addSpecial(kAttributesName, text);
    }
    const uint32_t blockCount = static_cast<uint32_t>(blocks.size());

    // Bit-packed tables.
    ArchiveHeader header{};
    if (o.bitPacked && version >= 3) {
        std::vector<uint64_t> nameHashes;
        // SerializeHet fills nameHashes, so this statement has to stay ahead of the one that
        // builds the other table.
        const std::string het = StoreBitPacked(kHetSignature, SerializeHet(blocks, &nameHashes),
                                               o.compressBitPacked, kHashTableKey);
        const std::string bet = StoreBitPacked(kBetSignature, SerializeBet(blocks, nameHashes),
                                               o.compressBitPacked, kBlockTableKey);
        // Stored size and digest describe the table without its MD5 trailer, while the position
        // below moves past both.
        header.hetTablePosition = position;
        header.hetTableStoredSize = het.size();
        std::memcpy(header.hetTableMd5, Md5Of(het).data(), 16);
        segments.push_back({base + position, het + Md5Trailer(het, chunk)});
        position += het.size() + Md5Trailer(het, chunk).size();
        header.betTablePosition = position;
        header.betTableStoredSize = bet.size();
        std::memcpy(header.betTableMd5, Md5Of(bet).data(), 16);
        segments.push_back({base + position, bet + Md5Trailer(bet, chunk)});
        position += bet.size() + Md5Trailer(bet, chunk).size();
        out.hetTablePosition = header.hetTablePosition;
        out.betTablePosition = header.betTablePosition;
    }

    // Classic hash table.
    uint32_t hashCount = o.hashTableSize;
    // Starts at 4 and doubles until the table is at most about three quarters full: 20 blocks need
    // 20 * 4 / 3 + 1 = 27 slots and get 32. A size given in the options must be a power of two,
    // because slots are found by masking, and at least the block count, or the probing below would
    // not end.
    if (!hashCount) {
        hashCount = 4;
        while (hashCount < blockCount * 4 / 3 + 1) hashCount *= 2;
    }
    std::vector<ArchiveHashEntry> hash(
        hashCount, ArchiveHashEntry{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF, 0xFF, 0, kHashEntryEmpty});
    for (uint32_t b = 0; b < blockCount; ++b) {
        const char* name = blocks[b].name.c_str();
        // Repeated names start at the same slot and settle in later ones, so entries for several
        // locales follow the order in which they were added.
        uint32_t slot = HashArchiveName(name, kHashTableSlot) & (hashCount - 1);
        while (hash[slot].blockIndex != kHashEntryEmpty) slot = (slot + 1) & (hashCount - 1);
        hash[slot] = ArchiveHashEntry{HashArchiveName(name, kHashNameA),
                                      HashArchiveName(name, kHashNameB),
                                      blocks[b].locale,
                                      blocks[b].platform,
                                      0,
                                      b};
    }
    // Runs after all blocks are in, so no entry depends on a deleted slot. It marks the first
    // empty slots from the start and stops early when there are fewer than asked for.
    uint32_t deleted = 0;
    for (uint32_t s = 0; s < hashCount && deleted < o.deletedSlots; ++s) {
        if (hash[s].blockIndex == kHashEntryEmpty) {
            hash[s].blockIndex = kHashEntryDeleted;
            ++deleted;
        }
    }
    // Copies the entries as raw memory and counts 16 bytes for each, so ArchiveHashEntry must be
    // exactly that size.
    const std::string hashStored =
        StoreClassic(std::string(reinterpret_cast<const char*>(hash.data()), 16 * hash.size()),
                     o.compressTables, kHashTableKey);
    const uint64_t hashPosition = position;
    segments.push_back({base + position, hashStored});
    position += hashStored.size();

    // Only the low 32 bits of a position fit here; the rest goes to the hi-block table.
    std::vector<StoredBlockEntry> stored;
    for (const Block& b : blocks)
        stored.push_back({static_cast<uint32_t>(b.position), static_cast<uint32_t>(b.stored.size()),
                          static_cast<uint32_t>(b.fileSize), b.flags});
    const std::string blockStored =
        StoreClassic(std::string(reinterpret_cast<const char*>(stored.data()), 16 * stored.size()),
                     o.compressTables, kBlockTableKey);
    const uint64_t blockPosition = position;
    segments.push_back({base + position, blockStored});
    position += blockStored.size();

    uint64_t hiBlockPosition = 0;
    std::string hiBlock;
    // Holds bits 32 to 47 of each position, in block order. A block at 0x100002000 has 0x00002000
    // in the block table and 1 here. The table is stored neither compressed nor scrambled.
    if (o.hiBlockTable && version >= 1) {
        for (const Block& b : blocks) {
            const uint16_t high = static_cast<uint16_t>(b.position >> 32);
            hiBlock.append(reinterpret_cast<const char*>(&high), 2);
        }
        hiBlockPosition = position;
        segments.push_back({base + position, hiBlock});
        position += hiBlock.size();
    }

    header.signature = kArchiveSignature;
    header.headerSize = headerSize;
    header.archiveSize32 = static_cast<uint32_t>(position);
    header.version = version;
    header.sectorShift = o.sectorShift;
    header.hashTablePosition = static_cast<uint32_t>(hashPosition);
    header.blockTablePosition = static_cast<uint32_t>(blockPosition);
    header.hashTableCount = hashCount;
    header.blockTableCount = blockCount;
    header.hiBlockTablePosition = hiBlockPosition;
    header.hashTablePositionHigh = static_cast<uint16_t>(hashPosition >> 32);
    header.blockTablePositionHigh = static_cast<uint16_t>(blockPosition >> 32);
    header.archiveSize64 = position;
    header.hashTableStoredSize = hashStored.size();
    header.blockTableStoredSize = blockStored.size();
    header.hiBlockTableSize = hiBlock.size();
    header.rawChunkSize = chunk;
    std::memcpy(header.blockTableMd5, Md5Of(blockStored).data(), 16);
    std::memcpy(header.hashTableMd5, Md5Of(hashStored).data(), 16);
    std::memcpy(header.hiBlockTableMd5, Md5Of(hiBlock).data(), 16);
    // Older headers have no such fields. Clearing them matters when the headerSize option asks for
    // more bytes than the version has, since the extra bytes come from this same struct.
    if (version < 3) {
        header.rawChunkSize = 0;
        header.hashTableStoredSize = header.blockTableStoredSize = header.hiBlockTableSize = 0;
        header.hetTableStoredSize = header.betTableStoredSize = 0;
        // Clears six 16-byte digests at once, which relies on them lying next to each other in
        // ArchiveHeader from blockTableMd5 on.
        std::memset(header.blockTableMd5, 0, 16 * 6);
    }
    std::string headerBytes(reinterpret_cast<const char*>(&header), sizeof header);
    // The digest covers the leading kHeaderHashedBytes and is stored right behind them, so all
    // fields must be final by now.
    if (version >= 3) {
        uint8_t digest[16];
        Zelvarn::MD5(digest, headerBytes.data(), kHeaderHashedBytes);
        headerBytes.replace(kHeaderHashedBytes, 16, reinterpret_cast<const char*>(digest), 16);
    }
    // Cuts the struct down to the header size, then pads with zeros if the requested size is
    // larger than the struct.
    headerBytes.resize(std::min<size_t>(headerSize, headerBytes.size()));
    headerBytes.resize(headerSize, '\0');
    segments.push_back({base, headerBytes});

    out.hashTablePosition = hashPosition;
    out.blockTablePosition = blockPosition;
    out.hiBlockTablePosition = hiBlockPosition;
    out.archiveSize = position;
    out.hashTableCount = hashCount;
    out.blockCount = blockCount;
    // The special members appear here as well. Their positions are header-relative, so add base to
    // find the bytes in the file.
    for (uint32_t b = 0; b < blockCount; ++b) {
        const TvkMemberLayout member{blocks[b].position, blocks[b].stored.size(),
                                     blocks[b].fileSize, blocks[b].flags, b};
        out.blocks.push_back(member);
        out.members[blocks[b].name] = member;
    }
    return segments;
}

std::string TvkBuilder::Build(TvkLayout* layout) const {
    const std::vector<Segment> segments = Assemble(layout);
    // Segments are not in file order, so the size is the furthest end among them. Bytes that no
    // segment covers stay zero.
    uint64_t size = 0;
    for (const Segment& s : segments) size = std::max<uint64_t>(size, s.position + s.bytes.size());
    std::string file(size, '\0');
    for (const Segment& s : segments) file.replace(s.position, s.bytes.size(), s.bytes);
    return file;
}

bool TvkBuilder::WriteTo(const std::string& path, TvkLayout* layout) const {
    const std::vector<Segment> segments = Assemble(layout);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    uint64_t size = 0;
    for (const Segment& s : segments) {
        size = std::max<uint64_t>(size, s.position + s.bytes.size());
        // A short write counts as a failure, and after the first failure the remaining writes are
        // skipped.
        ok = ok && ::pwrite(fd, s.bytes.data(), s.bytes.size(), static_cast<off_t>(s.position)) ==
                       static_cast<ssize_t>(s.bytes.size());
    }
    // An empty segment writes nothing and would not extend the file, so the length is set
    // explicitly to match what Build returns.
    ok = ok && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    ::close(fd);
    return ok;
}

// The position counts from the start of the string, so header-relative offsets need the layout's
// base added. There is no bounds check: all four bytes must lie inside. Copying with memcpy allows
// unaligned positions.
void PutU32(std::string* bytes, uint64_t position, uint32_t value) {
    std::memcpy(bytes->data() + position, &value, 4);
}

uint32_t GetU32(const std::string& bytes, uint64_t position) {
    uint32_t value;
    std::memcpy(&value, bytes.data() + position, 4);
    return value;
}

// Repeats the last step of Assemble for a version 3 header. The string must reach at least 16
// bytes past the hashed part.
void FixHeaderMd5(std::string* bytes, uint64_t base) {
    uint8_t digest[16];
    Zelvarn::MD5(digest, bytes->data() + base, kHeaderHashedBytes);
    std::memcpy(bytes->data() + base + kHeaderHashedBytes, digest, 16);
}

}  // namespace zvtest
