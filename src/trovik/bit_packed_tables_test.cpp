/*
 * Checks the bit-packed tables both through whole archives and on their own. The archive tests
 * build a sample in memory, open it with different flags and look at which tables the archive
 * record holds, then read every member back. The refusal test cuts the raw tables out of an
 * archive, changes one thing at a time and expects parsing to fail. The last test covers the bit
 * field helpers that both tables rest on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/hash/md5.h"
#include "support/test_data_support.h"
#include "support/trovik_test_support.h"
#include "trovik/archive_handles.h"
#include "trovik/bit_packed_tables.h"
#include "trovik/streaming_seam.h"

namespace {

using namespace Zelvarn::Trovik;
using zvtest::TvkBuilder;
using zvtest::TvkLayout;
using zvtest::TvkMember;
using zvtest::TvkOptions;

// Supplies the sample archive and the matching read check. The two must be kept in step: names,
// contents and the seed of the large member are repeated in both.
class BitPacked : public zvtest::TrovikTest {
  protected:
    static TvkBuilder Sample(TvkOptions options) {
        TvkBuilder builder(options);
        for (int i = 0; i < 40; ++i)
            builder.AddPlain("Folder\\File" + std::to_string(i) + ".txt",
                             "content " + std::to_string(i));
        // A second kind of member, which gives the sample more than one flag value and a much
        // larger size than the small files.
        builder.AddSectored("Folder\\Big.bin", zvtest::TextBytes(20000, 1));
        return builder;
    }
    static bool AllReadable(ArchiveHandle archive) {
        for (int i = 0; i < 40; ++i) {
            std::string text;
            // The names are asked for in another case and with forward slashes, so a hit shows
            // that names are normalised before hashing.
            if (!Load(archive, "folder/file" + std::to_string(i) + ".TXT", &text) ||
                text != "content " + std::to_string(i))
                return false;
        }
        std::string big;
        return Load(archive, "Folder\\Big.bin", &big) && big == zvtest::TextBytes(20000, 1);
    }
};

TEST_F(BitPacked, StoredTablesAreUsedWithTheFlag) {
    // Runs the same checks on plain and on compressed stored tables.
    for (bool compressed : {false, true}) {
        TvkOptions options;
        options.version = 3;
        options.bitPacked = true;
        options.compressBitPacked = compressed;
        options.rawChunkSize = 4096;
        const std::string bytes = Sample(options).Build();
        const ArchiveHandle packed = OpenBytes(bytes, kOpenBitPacked | kOpenLoadTables);
        ASSERT_NE(packed, 0u);
        ArchiveRecord* record = GetArchivePtr(packed, false);
        EXPECT_TRUE(record->betTable && record->hetTable);
        // With the classic arrays empty, the reads below can only be served by the bit-packed
        // tables.
        EXPECT_TRUE(record->hashTable.empty());
        EXPECT_TRUE(record->blockTable.empty());
        EXPECT_EQ(record->tablesCompressed, compressed ? 1 : 0);
        EXPECT_TRUE(AllReadable(packed)) << compressed;
        // A name that is not there must be reported as missing even when no classic table can be
        // asked.
        EXPECT_EQ(QFileExists(packed, "Folder\\Missing.txt"), 0);
        // Without the flag the same archive reads through its classic tables.
        const ArchiveHandle classic = OpenBytes(bytes, kOpenLoadTables);
        EXPECT_FALSE(GetArchivePtr(classic, false)->betTable);
        EXPECT_TRUE(AllReadable(classic));
    }
}

TEST_F(BitPacked, BuiltInMemoryFromTheListfile) {
    const ArchiveHandle archive =
        OpenBytes(Sample(TvkOptions{}).Build(), kOpenBitPacked | kOpenLoadTables);
    ArchiveRecord* record = GetArchivePtr(archive, false);
    // The builder is not asked for bit-packed tables here, yet the record is expected to have both
    // after loading.
    EXPECT_TRUE(record->betTable && record->hetTable);
    EXPECT_TRUE(record->hashTable.empty());
    EXPECT_TRUE(AllReadable(archive));
    // A member the listfile leaves out keeps the classic hash table, so it stays reachable.
    TvkMember hidden;
    hidden.name = "hidden.txt";
    hidden.data = "h";
    hidden.listed = false;
    const ArchiveHandle partial =
        OpenBytes(Sample(TvkOptions{}).Add(hidden).Build(), kOpenBitPacked | kOpenLoadTables);
    ArchiveRecord* partialRecord = GetArchivePtr(partial, false);
    EXPECT_TRUE(partialRecord->betTable);
    EXPECT_FALSE(partialRecord->hashTable.empty());
    std::string text;
    ASSERT_TRUE(Load(partial, "hidden.txt", &text));
    EXPECT_EQ(text, "h");
    // The listed members must still be readable when both kinds of table are held side by side.
    EXPECT_TRUE(AllReadable(partial));
}

TEST_F(BitPacked, KeptAttributeArrays) {
    TvkOptions options;
    options.version = 3;
    options.bitPacked = true;
    options.attributes = kAttributeMd5 | kAttributeCrc32;
    const std::string bytes = TvkBuilder(options).AddPlain("x", "abc").Build();
    uint8_t md5[16];
    Zelvarn::MD5(md5, "abc", 3);
    HQFILERecord* file = nullptr;
    const ArchiveHandle without = OpenBytes(bytes, kOpenBitPacked);
    // Without the keep flags the same digest is expected to find nothing, although the archive was
    // built with the attributes.
    EXPECT_EQ(QFileOpenFileEx(without, "x", md5, 0, &file, nullptr, -1), 0);
    const ArchiveHandle with = OpenBytes(bytes, kOpenBitPacked | kOpenKeepMd5 | kOpenKeepCrc32);
    ASSERT_EQ(QFileOpenFileEx(with, "x", md5, 0, &file, nullptr, -1), 1);
    // Closed before the entry is queried, since only the successful open has a file to release.
    QFileCloseFile(file);
    ArchiveBlockEntry entry;
    // The CRC is read through the entry, which shows that the kept array reached GetEntry.
    ASSERT_TRUE(QFileGetFileEntry(with, "x", nullptr, 0, nullptr, nullptr, &entry));
    EXPECT_EQ(entry.crc32, 0x352441C2u);  // crc32("abc")
}

// Bit-packed tables whose bytes are not local fail the load as not local; the classic tables
// are not read in their place.
TEST_F(BitPacked, TablesNotLocalFailTheLoad) {
    TvkOptions options;
    options.version = 3;
    options.bitPacked = true;
    TvkLayout layout;
    const std::string bytes = Sample(options).Build(&layout);
    // The callbacks are plain function pointers, so their lambdas cannot capture. Static variables
    // can be used in them without a capture.
    static uint64_t missingFrom;
    static uint64_t missingTo;
    // The missing range runs from the start of the earlier table to 12 bytes into the later one,
    // so both tables are touched whichever comes first.
    missingFrom = layout.base + std::min(layout.betTablePosition, layout.hetTablePosition);
    missingTo = layout.base + std::max(layout.betTablePosition, layout.hetTablePosition) + 12;
    static const StreamingCalls calls = {
        [](Zelvarn::File::StreamRecord*, uint64_t position, uint64_t length) {
            // A read is local when it ends at or before the range or starts at or after its end;
            // any overlap makes it not local.
            return position + length <= missingFrom || position >= missingTo ? 1 : 0;
        },
        [](Zelvarn::File::StreamRecord*) { return false; },
        [](System_Trovik::FileObject*) { return true; },
        [](Zelvarn::File::StreamRecord*, uint64_t, uint64_t) { return false; },
        [](Zelvarn::File::StreamRecord*) { return true; },
    };
    SetStreamingCalls(&calls);
    zvtest::ErrorWatch watch;
    const ArchiveHandle archive =
        OpenBytes(bytes, kOpenBitPacked | kOpenCheckLocality | kOpenLoadTables);
    // Taken away before the checks, so that a failed expectation cannot leave the callbacks in
    // place for later tests.
    SetStreamingCalls(nullptr);
    EXPECT_EQ(archive, 0u);
    EXPECT_TRUE(watch.Has(2100, "InitializeTables - not local")) << watch.Dump();
    // The same bytes and flags open once the callbacks are gone, so the missing range alone caused
    // the failure.
    EXPECT_NE(OpenBytes(bytes, kOpenBitPacked | kOpenCheckLocality | kOpenLoadTables), 0u);
}

// The stored data of one bit-packed table, unscrambled.
std::string TableData(const std::string& bytes, const TvkLayout& layout, uint64_t position,
                      uint32_t key) {
    const uint64_t start = layout.base + position;
    // The word 8 bytes into the table's prefix gives the length of the data that follows the
    // prefix.
    const uint32_t size = zvtest::GetU32(bytes, start + 8);
    std::string data = bytes.substr(start + kBitPackedPrefixSize, size);
    UnscrambleTableWords(data.data(), data.size(), key);
    return data;
}

// Fields that would divide by zero, shift too far or index past the arrays are refused.
TEST_F(BitPacked, BadFieldsAreRefused) {
    TvkOptions options;
    options.version = 3;
    options.bitPacked = true;
    TvkBuilder builder = Sample(options);
    TvkMember marker;
    marker.name = "gone";
    marker.kind = TvkMember::kDeleteMarker;  // a second flag value
    // Together with the small and the large members this makes three flag values, which the index
    // case below depends on.
    builder.Add(marker);
    TvkLayout layout;
    const std::string bytes = builder.Build(&layout);
    const std::string het = TableData(bytes, layout, layout.hetTablePosition, kHashTableKey);
    const std::string bet = TableData(bytes, layout, layout.betTablePosition, kBlockTableKey);
    {
        // The unedited tables must parse and find a name first. Otherwise a refusal below could
        // come from the extraction rather than from the edit.
        BitPackedHashTable h;
        BitPackedBlockTable b;
        ASSERT_TRUE(h.Parse(reinterpret_cast<const uint8_t*>(het.data()), het.size()));
        ASSERT_TRUE(b.Parse(reinterpret_cast<const uint8_t*>(bet.data()), bet.size()));
        EXPECT_NE(h.Lookup(h.NameKey("folder\\file3.txt"), b), kBitPackedNotFound);
    }
    using Edit = std::function<void(std::string*)>;
    // Makes an edit that overwrites one 32-bit header word at the given byte offset.
    auto field = [](uint32_t offset, uint32_t value) -> Edit {
        return [=](std::string* d) { zvtest::PutU32(d, offset, value); };
    };
    // The offsets are those the hash table's Parse reads. A hash width of 8 would leave nothing
    // beside the tag, and 31 bytes end inside the last header word, which starts at 28.
    const struct {
        const char* label;
        Edit edit;
    } hetCases[] = {
        {"no slots",
         [](std::string* d) {
             zvtest::PutU32(d, 4, 0);
             zvtest::PutU32(d, 8, 0);
         }},
        {"slot count off", field(8, zvtest::GetU32(het, 8) + 1)},
        {"hash width 8", field(12, 8)},
        {"hash width 65", field(12, 65)},
        {"index width 0", field(24, 0)},
        {"index field past 32", field(16, 33)},
        {"index array size", field(28, zvtest::GetU32(het, 28) + 1)},
        {"table size past data", field(0, static_cast<uint32_t>(het.size() + 1))},
        {"short", [](std::string* d) { d->resize(31); }},
    };
    for (const auto& c : hetCases) {
        // Every case starts from a fresh copy, so edits do not add up.
        std::string data = het;
        c.edit(&data);
        BitPackedHashTable table;
        EXPECT_FALSE(table.Parse(reinterpret_cast<const uint8_t*>(data.data()), data.size()))
            << c.label;
    }
    // Read from the unedited table, at the same offsets as in Parse.
    const uint32_t flagIndexBit = zvtest::GetU32(bet, 28);
    const uint32_t entryWidth = zvtest::GetU32(bet, 12);
    const uint32_t flagCount = zvtest::GetU32(bet, 72);
    // Three flag values: the index field can name a fourth that does not exist.
    ASSERT_EQ(flagCount, 3u);
    // Moving the position field to entryWidth puts its end past the entry. Cutting the data to 75
    // bytes ends it inside the flag count, which starts at 72.
    const struct {
        const char* label;
        Edit edit;
    } betCases[] = {
        {"position wider than 64", field(36, 65)},
        {"field past the entry", field(16, entryWidth)},
        {"flag index wider than 32", field(48, 33)},
        {"name hash array size", field(68, zvtest::GetU32(bet, 68) + 1)},
        {"name hash wider than its field", field(64, 57)},
        {"table size past data", field(0, static_cast<uint32_t>(bet.size() + 1))},
        {"short", [](std::string* d) { d->resize(75); }},
        {"flag index past the flag values",
         [&](std::string* d) {
             // Entry 0's flag index field set to all ones.
             const uint32_t width = zvtest::GetU32(*d, 48);
             // The entries start after the header and the 4-byte flag values. Entry 0 begins at
             // bit 0, so its index field lies at flagIndexBit itself.
             const size_t entries = kBetHeaderSize + 4 * flagCount;
             for (uint32_t bit = flagIndexBit; bit < flagIndexBit + width; ++bit)
                 (*d)[entries + bit / 8] |= static_cast<char>(1 << (bit % 8));
         }},
    };
    for (const auto& c : betCases) {
        std::string data = bet;
        c.edit(&data);
        BitPackedBlockTable table;
        EXPECT_FALSE(table.Parse(reinterpret_cast<const uint8_t*>(data.data()), data.size()))
            << c.label;
    }
    // A damaged stored table sends the load down the classic route.
    std::string damaged = bytes;
    zvtest::PutU32(&damaged, layout.base + layout.hetTablePosition, 0);  // the signature
    const ArchiveHandle archive = OpenBytes(damaged, kOpenBitPacked | kOpenLoadTables);
    ASSERT_NE(archive, 0u);
    // Only the hash table was damaged, and every member must still be found.
    EXPECT_TRUE(AllReadable(archive));
}

TEST(BitFields, ReadWriteAcrossBytes) {
    // The three fields touch one another: bits 3 to 9, 10 to 73 and 74. The 64-bit one starts
    // inside byte 1 and so spreads over nine bytes.
    uint8_t bits[16] = {};
    WriteBitField(bits, 3, 7, 0x55);
    WriteBitField(bits, 10, 64, 0x0123456789ABCDEFull);
    WriteBitField(bits, 74, 1, 1);
    EXPECT_EQ(ReadBitField(bits, 3, 7), 0x55u);
    EXPECT_EQ(ReadBitField(bits, 10, 64), 0x0123456789ABCDEFull);
    EXPECT_EQ(ReadBitField(bits, 74, 1), 1u);
    // The bits before the first field must still be zero, which shows that a write leaves its
    // neighbours alone.
    EXPECT_EQ(ReadBitField(bits, 0, 3), 0u);
    EXPECT_EQ(BitLength(0), 0u);
    EXPECT_EQ(BitLength(1), 1u);
    // One above the 32-bit range, so a count made in 32 bits would give 0 here.
    EXPECT_EQ(BitLength(0x100000000ull), 33u);
}

}  // namespace
