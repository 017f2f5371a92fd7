/*
 * Exercises changes to a writable archive end to end: tests write, replace, rewrite or delete
 * members and then compare what a fresh open reads back. A typical test seeds a one-member file,
 * changes it, calls Close so the new tables reach the disk, and reopens the same path. The
 * fixture's path_ ties these steps together, so it has to be set, normally by Seed, before Reopen
 * or Bytes is used. Some checks read raw file bytes or block entries instead, because layout and
 * placement do not show in a member's contents.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_data_support.h"
#include "support/trovik_test_support.h"
#include "support/trovik_write_support.h"
#include "trovik/archive_handles.h"
#include "trovik/archive_write.h"
#include "trovik/list_file.h"
#include "trovik/write_cache_backup.h"

namespace {

using namespace Zelvarn::Trovik;
using zvtest::TvkBuilder;
using zvtest::TvkOptions;

// One archive layout to test against; the label appears in failure messages and also names the
// file in WrittenMembersReadBack.
struct Format {
    const char* label;
    uint16_t version;
    uint32_t rawChunkSize;
};

// Tests pick rows by index, so inserting or reordering rows changes what they cover. The chunk
// size of 1000 does not divide the 4096-byte sectors, so chunk borders fall inside sectors there.
constexpr Format kFormats[] = {
    {"v0", 0, 0}, {"v1", 1, 0}, {"v3", 3, 0}, {"v3 md5 4096", 3, 4096}, {"v3 md5 1000", 3, 1000},
};

TvkOptions OptionsOf(const Format& format) {
    TvkOptions options;
    options.version = format.version;
    options.rawChunkSize = format.rawChunkSize;
    // Both arrays are requested because WrittenMembersReadBack compares the CRC32 and MD5 of each
    // member it wrote.
    options.attributes = kAttributeCrc32 | kAttributeMd5;
    return options;
}

class ArchiveWriting : public zvtest::TrovikTest {
  protected:
    // An archive file with one member, opened writable.
    ArchiveHandle Seed(const TvkOptions& options, const std::string& file = "w.tvk") {
        // Remembered for the later Reopen and Bytes calls; a second Seed moves them on to the new
        // file.
        path_ = (temp_ / file).string();
        zvtest::WriteFile(path_, TvkBuilder(options).AddPlain("seed.txt", "seed data").Build());
        return Reopen(kOpenWritable);
    }
    ArchiveHandle Reopen(uint32_t flags) {
        ArchiveHandle handle = 0;
        // An ASSERT cannot be used in a function that returns a value, so a failed open is
        // recorded and the handle stays 0 unless the call set it.
        EXPECT_TRUE(QFileOpenArchive(path_.c_str(), 0, flags, &handle)) << path_;
        return Track(handle);
    }
    std::string Bytes() const { return zvtest::ReadFile(path_); }

    std::string path_;
};

// The content is kept beside the creation flags so that the same list drives both the writing and
// the later comparison.
struct Member {
    std::string name;
    std::string data;
    uint32_t flags;
};

// The sizes straddle the 4096-byte sector: empty, below one sector, exactly one, and several.
// Random data is there because it does not compress, so its sectors stay plain even when
// compression is requested.
std::vector<Member> MemberKinds() {
    return {
        {"plain.bin", zvtest::RandomBytes(20000, 1), 0},
        {"sectors.bin", zvtest::MixedBytes(100000, 2), kFileCompress},
        {"random.bin", zvtest::RandomBytes(20000, 3), kFileCompress},
        {"unit.bin", zvtest::MixedBytes(30000, 4), kFileCompress | kFileSingleUnit},
        {"small.txt", zvtest::TextBytes(3000, 5), kFileCompress},
        {"one-sector.txt", zvtest::TextBytes(4096, 6), kFileCompress},
        {"empty.bin", "", kFileCompress},
        {"Folder\\nested.txt", zvtest::TextBytes(9000, 7), kFileCompress},
    };
}

// Every kind of member comes back from the reopened archive, through the classic and the
// bit-packed tables, with its CRC32 and MD5 in the attributes and its name in the listfile.
TEST_F(ArchiveWriting, WrittenMembersReadBack) {
    const std::vector<Member> members = MemberKinds();
    for (const Format& format : kFormats) {
        ArchiveHandle archive = Seed(OptionsOf(format), std::string(format.label) + ".tvk");
        ASSERT_NE(archive, 0u) << format.label;
        for (const Member& m : members)
            ASSERT_TRUE(zvtest::WriteMember(archive, m.name, m.data, m.flags))
                << format.label << m.name;
        // The write-back happens here, and the backup file must be gone once it has succeeded.
        Close(archive);
        EXPECT_FALSE(std::filesystem::exists(path_ + kWriteCacheBackupSuffix)) << format.label;

        // The keep flags matter for the second pass: with bit-packed tables, ReadAttributeFile
        // stores the MD5 and CRC32 arrays only when these flags ask for them. The classic block
        // entries receive them without any flag.
        for (uint32_t flags : {0u, kOpenBitPacked | kOpenKeepMd5 | kOpenKeepCrc32}) {
            archive = Reopen(flags);
            std::string text;
            ASSERT_TRUE(Load(archive, "seed.txt", &text)) << format.label;
            EXPECT_EQ(text, "seed data");
            for (const Member& m : members) {
                ASSERT_TRUE(Load(archive, m.name, &text)) << format.label << " " << m.name;
                EXPECT_TRUE(text == m.data) << format.label << " " << m.name;
                const ArchiveBlockEntry entry = zvtest::EntryOf(archive, m.name);
                EXPECT_EQ(entry.crc32, zvtest::Crc32Of(m.data)) << format.label << m.name;
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry.md5), 16),
                          zvtest::Md5Text(m.data))
                    << format.label << m.name;
            }
            ASSERT_TRUE(Load(archive, kListFileName, &text));
            // The names are sorted without regard to case: by byte value "Folder" would come
            // before "empty.bin". The special members are not listed.
            EXPECT_EQ(text,
                      "empty.bin\r\nFolder\\nested.txt\r\none-sector.txt\r\nplain.bin\r\n"
                      "random.bin\r\nsectors.bin\r\nseed.txt\r\nsmall.txt\r\nunit.bin\r\n")
                << format.label;
            Close(archive);
        }
    }
}

// How members end up stored: single units for one sector, checksums for sectors kept plain.
TEST_F(ArchiveWriting, SectorLayoutOfNewMembers) {
    ArchiveHandle archive = Seed(OptionsOf(kFormats[1]));
    for (const Member& m : MemberKinds())
        ASSERT_TRUE(zvtest::WriteMember(archive, m.name, m.data, m.flags));
    Close(archive);
    archive = Reopen(0);
    // Flags that must be present and flags that must be absent; bits in neither mask are not
    // checked.
    struct Case {
        const char* name;
        uint32_t set, clear;
    } cases[] = {
        {"plain.bin", kFileExists, kFileCompressMask | kFileSingleUnit},
        {"sectors.bin", kFileCompress | kFileSectorChecksums, kFileSingleUnit},
        {"unit.bin", kFileCompress | kFileSingleUnit, kFileSectorChecksums},
        {"small.txt", kFileCompress | kFileSingleUnit, kFileSectorChecksums},
        {"one-sector.txt", kFileCompress | kFileSingleUnit, kFileSectorChecksums},
        {"empty.bin", kFileExists, kFileSingleUnit},
    };
    // Both 3000 and 4096 bytes fit one sector, so these members become single units although only
    // compression was asked for. The empty member was also created with compression but must not
    // become a single unit.
    for (const Case& c : cases) {
        const ArchiveBlockEntry entry = zvtest::EntryOf(archive, c.name);
        EXPECT_EQ(entry.flags & c.set, c.set) << c.name;
        EXPECT_EQ(entry.flags & c.clear, 0u) << c.name;
    }
    // Random sectors stay plain, so each of them has a checksum.
    const std::string bytes = Bytes();
    const ArchiveBlockEntry random = zvtest::EntryOf(archive, "random.bin");
    // 24095 / 4096 gives 5 sectors. The offset table then has 5 + 1 sector offsets and one more
    // for the end of the checksums, 7 * 4 = 28 bytes, and the first sector starts right behind it.
    const uint32_t n = (20000 + 4095) / 4096;
    const uint32_t first = zvtest::GetU32(bytes, random.dataPosition);
    EXPECT_EQ(first, 4 * n + 8);
    // Offset n ends the last sector and offset n + 1 ends the checksum block, so a larger second
    // value means that checksums were stored.
    EXPECT_GT(zvtest::GetU32(bytes, random.dataPosition + 4 * (n + 1)),
              zvtest::GetU32(bytes, random.dataPosition + 4 * n));
}

TEST_F(ArchiveWriting, HashTableSizeForWrite) {
    // 3 of 4 and 24 of 32 slots are both three quarters full and accepted, while 13 blocks skip 16
    // slots and take 32. From 0x7FFF up to 0xFFFF blocks the answer stays at 0x10000, even with
    // one slot left; one block more doubles it.
    struct Case {
        uint32_t blocks, slots;
    } cases[] = {{1, 4},
                 {3, 4},
                 {13, 32},
                 {24, 32},
                 {0x7FFF, 0x10000},
                 {0x8000, 0x10000},
                 {0xFFFF, 0x10000},
                 {0x10000, 0x20000}};
    for (const Case& c : cases) {
        ArchiveRecord record;
        ASSERT_TRUE(record.blockTable.Allocate(c.blocks));
        EXPECT_EQ(GetHashTableSizeForWrite(&record), c.slots) << c.blocks;
    }
}

// A seed of four slots takes forty names: the table grows once during the session, and the
// write-back sizes it for the blocks it has.
TEST_F(ArchiveWriting, HashTableGrowsAndIsSizedAtWriteBack) {
    ArchiveHandle archive = Seed(OptionsOf(kFormats[1]));
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(zvtest::WriteMember(archive, "m" + std::to_string(i), std::to_string(i), 0));
    {
        // The braces end the life of this reference before Close is called.
        ArchivePtr record = GetArchiveRef(archive);
        // Growth jumps straight to 65,536 slots instead of doubling from four, which is why a
        // single growth is enough here.
        EXPECT_EQ(record->HashCount(), 0x10000u);
    }
    Close(archive);
    // Byte 24 of the header holds the slot count. The 43 blocks are the 40 new members, the seed
    // and two special members, and they leave 64 slots about two thirds full.
    EXPECT_EQ(zvtest::GetU32(Bytes(), 24), 64u) << "43 blocks";
    archive = Reopen(0);
    for (int i = 0; i < 40; ++i) {
        std::string text;
        // The upper-case M checks that lookup ignores case in the resized table too.
        ASSERT_TRUE(Load(archive, "M" + std::to_string(i), &text));
        EXPECT_EQ(text, std::to_string(i));
    }
}

TEST_F(ArchiveWriting, NamesThatCannotBeCreated) {
    ArchiveHandle archive = Seed(OptionsOf(kFormats[1]));
    // The listfile separates names with line breaks, so a name containing one would read back as
    // two. The other names step upwards, start at a root, or hold a control character or a colon.
    for (const char* name : {"a\rb", "a\nb", "..\\up", "a\\..\\..\\b", "a/../b", "\\rooted",
                             "/rooted", "ctl\x01x", "c:drive", ""}) {
        HQFILERecord* file = nullptr;
        EXPECT_FALSE(QFileCreateFile(name, archive, 1, kFileWrite, &file)) << name;
        EXPECT_EQ(file, nullptr);
    }
    ASSERT_TRUE(zvtest::WriteMember(archive, "twice.txt", "first", 0));
    // Differing only in case makes it the same name, so creation fails unless kCreateReplace is
    // given.
    EXPECT_FALSE(zvtest::WriteMember(archive, "TWICE.TXT", "second", 0));
    EXPECT_TRUE(zvtest::WriteMember(archive, "twice.txt", "third", kCreateReplace));
    Close(archive);
    archive = Reopen(0);
    std::string text;
    ASSERT_TRUE(Load(archive, "twice.txt", &text));
    EXPECT_EQ(text, "third");
    ArchivePtr record = GetArchiveRef(archive);
    // The replaced member's old block must not be left behind as a block without a name, or the
    // complete name table could not be built.
    EXPECT_TRUE(AcquireListFile(record.get())) << "every block has its name";
    ReleaseListFile(record.get());
}

// Members closed early keep what was written; one closed with nothing written stays a member
// of its own, with a hash entry and a block entry that agree.
TEST_F(ArchiveWriting, MembersClosedBeforeTheirEnd) {
    struct Case {
        const char* name;
        uint32_t size;
        uint32_t written;
        uint32_t flags;
    } cases[] = {
        {"nothing.bin", 10000, 0, kFileCompress}, {"half.bin", 20000, 9000, kFileCompress},
        {"few.bin", 20000, 100, kFileCompress},   {"plain-half.bin", 5000, 2000, 0},
        {"plain-nothing.bin", 5000, 0, 0},
    };
    const std::string data = zvtest::MixedBytes(20000, 9);
    ArchiveHandle archive = Seed(OptionsOf(kFormats[3]));
    for (const Case& c : cases) {
        HQFILERecord* file = nullptr;
        ASSERT_TRUE(QFileCreateFile(c.name, archive, c.size, c.flags | kFileWrite, &file));
        // Skipping the call, rather than writing zero bytes, leaves the member untouched between
        // creation and close.
        if (c.written) {
            ASSERT_TRUE(QFileWriteFile(file, data.data(), c.written));
        }
        EXPECT_TRUE(QFileCloseFile(file)) << c.name;
    }
    Close(archive);
    archive = Reopen(0);
    for (const Case& c : cases) {
        std::string text;
        ASSERT_TRUE(Load(archive, c.name, &text)) << c.name;
        EXPECT_TRUE(text == data.substr(0, c.written)) << c.name;
    }
    ArchivePtr record = GetArchiveRef(archive);
    EXPECT_TRUE(AcquireListFile(record.get()));
    ReleaseListFile(record.get());
}

// The space of a deleted member goes to a later member that fits it exactly or leaves a rest
// that holds data and its MD5 trailer exactly; otherwise the new member goes to the end.
TEST_F(ArchiveWriting, DeletedMemberSpaceIsReused) {
    // The freed member has 8000 bytes, plus two 16-byte MD5s when chunks are 4096 bytes, so 8032.
    // A member of 7900 takes 7932 and leaves 100, enough for 84 bytes and their MD5. One of 7984
    // takes 8016 and leaves 16, which would hold an MD5 but no data, so it goes to the end.
    struct Case {
        uint32_t rawChunkSize;
        uint32_t size;
        bool reused;
    } cases[] = {
        {0, 8000, true},    {0, 7900, true},    {0, 8001, false},
        {4096, 8000, true}, {4096, 7900, true}, {4096, 7984, false},
    };
    for (const Case& c : cases) {
        TvkOptions options = OptionsOf(kFormats[3]);
        options.rawChunkSize = c.rawChunkSize;
        ArchiveHandle archive = Seed(options);
        ASSERT_TRUE(zvtest::WriteMember(archive, "a", zvtest::RandomBytes(5000, 1), 0));
        ASSERT_TRUE(zvtest::WriteMember(archive, "b", zvtest::RandomBytes(8000, 2), 0));
        // This member keeps "b" from ending the data; otherwise the delete would shorten the data
        // instead of leaving a gap.
        ASSERT_TRUE(zvtest::WriteMember(archive, "c", zvtest::RandomBytes(3000, 3), 0));
        Close(archive);
        archive = Reopen(kOpenWritable);
        // Read before the delete, since the entry cannot be found by name afterwards.
        const uint64_t freed = zvtest::EntryOf(archive, "b").dataPosition;
        EXPECT_EQ(QFileDeleteFile(archive, "b"), 1);
        EXPECT_EQ(QFileExists(archive, "b"), 0);
        Close(archive);

        // The gap is reused in a new session, once the write-back has finished and the old archive
        // no longer needs those bytes.
        archive = Reopen(kOpenWritable);
        EXPECT_EQ(QFileExists(archive, "b"), 0);
        const std::string data = zvtest::RandomBytes(c.size, 4);
        ASSERT_TRUE(zvtest::WriteMember(archive, "d", data, 0));
        EXPECT_EQ(zvtest::EntryOf(archive, "d").dataPosition == freed, c.reused)
            << c.rawChunkSize << " " << c.size;
        Close(archive);
        archive = Reopen(0);
        std::string text;
        // The neighbours on both sides of the gap are read too, to show that filling it overwrote
        // neither.
        for (const auto& [name, expected] :
             {std::pair<const char*, std::string>{"a", zvtest::RandomBytes(5000, 1)},
              {"c", zvtest::RandomBytes(3000, 3)},
              {"d", data}}) {
            ASSERT_TRUE(Load(archive, name, &text)) << name;
            EXPECT_TRUE(text == expected) << name << " " << c.size;
        }
        Close(archive);
    }
}

// Deleting a member whose data ends the archive gives its space back at once, but never the
// bytes below the backed-up part: the old archive still needs those until the write-back.
TEST_F(ArchiveWriting, EndOfDataAfterDeletes) {
    ArchiveHandle archive = Seed(OptionsOf(kFormats[2]));
    ASSERT_TRUE(zvtest::WriteMember(archive, "old", zvtest::RandomBytes(6000, 1), 0));
    // Closing makes "old" part of the archive that the next session's backup protects.
    Close(archive);
    archive = Reopen(kOpenWritable);
    const uint64_t old = zvtest::EntryOf(archive, "old").dataPosition;
    ASSERT_EQ(QFileDeleteFile(archive, "old"), 1);
    ASSERT_TRUE(zvtest::WriteMember(archive, "new", zvtest::RandomBytes(6000, 2), 0));
    const uint64_t placed = zvtest::EntryOf(archive, "new").dataPosition;
    EXPECT_GT(placed, old) << "the old member's bytes are kept";
    // Unlike "old", this member lies above the backed-up part, so its position becomes free within
    // the same session.
    ASSERT_EQ(QFileDeleteFile(archive, "new"), 1);
    ASSERT_TRUE(zvtest::WriteMember(archive, "newer", zvtest::RandomBytes(6000, 3), 0));
    EXPECT_EQ(zvtest::EntryOf(archive, "newer").dataPosition, placed)
        << "a member of this session gives its space back";
}

// Opened with the member-writing flag, a member is rewritten in its own space.
TEST_F(ArchiveWriting, MembersRewrittenInPlace) {
    const std::string before = zvtest::TextBytes(30000, 1);
    // Shorter than the first content, so the rewritten member fits in the space it already has.
    const std::string after = zvtest::TextBytes(20000, 2);
    for (uint32_t flags : {0u, uint32_t{kFileCompress}}) {
        ArchiveHandle archive = Seed(OptionsOf(kFormats[3]));
        ASSERT_TRUE(zvtest::WriteMember(archive, "m", before, flags));
        Close(archive);
        archive = Reopen(kOpenWritable);
        const ArchiveBlockEntry old = zvtest::EntryOf(archive, "m");
        HQFILERecord* file = nullptr;
        ASSERT_EQ(QFileOpenFile(archive, "m", kFileWriteMember, &file), 1);
        EXPECT_TRUE(QFileWriteFile(file, after.data(), static_cast<uint32_t>(after.size())));
        EXPECT_FALSE(QFileWriteFile(file, "x", 1)) << "one write only";
        EXPECT_TRUE(QFileCloseFile(file));
        // The position is checked before Close, and the content after a reopen.
        EXPECT_EQ(zvtest::EntryOf(archive, "m").dataPosition, old.dataPosition);
        Close(archive);
        archive = Reopen(0);
        std::string text;
        ASSERT_TRUE(Load(archive, "m", &text));
        EXPECT_TRUE(text == after) << flags;
        Close(archive);
    }
}

// Nothing is changed when the backup cannot be made: not the magic, not the tables.
TEST_F(ArchiveWriting, NoWritingWithoutABackup) {
    // A folder where the backup file would go.
    ArchiveHandle archive = Seed(OptionsOf(kFormats[1]));
    const std::string original = Bytes();
    // The path is now taken by a folder, so the backup file cannot be created there and the change
    // has to be refused.
    std::filesystem::create_directory(path_ + kWriteCacheBackupSuffix);
    EXPECT_FALSE(zvtest::WriteMember(archive, "new", "data", 0));
    EXPECT_EQ(QFileDeleteFile(archive, "seed.txt"), 0);
    Close(archive);
    // Compared after Close, so a write-back at closing time would be noticed as well.
    EXPECT_TRUE(Bytes() == original);

    // A tail of 4 GiB or more would not fit the backup's 32-bit count.
    TvkOptions options = OptionsOf(kFormats[3]);
    options.hiBlockTable = true;
    std::string bytes = TvkBuilder(options).AddPlain("seed.txt", "seed").Build();
    // 5 GiB of extra length puts the tail well above the 4 GiB that a 32-bit count can express.
    const uint64_t huge = bytes.size() + (5ull << 30);
    // The 64-bit size in the header has to match the enlarged file, and changing it makes the
    // header's MD5 stale, hence the recomputation that follows.
    std::memcpy(bytes.data() + 44, &huge, 8);
    zvtest::FixHeaderMd5(&bytes, 0);
    path_ = (temp_ / "huge.tvk").string();
    zvtest::WriteFile(path_, bytes);
    // Extends the file to the new length without holding 5 GiB in memory; for the same reason the
    // check below reads four bytes and does not call Bytes.
    std::filesystem::resize_file(path_, huge);
    archive = Reopen(kOpenWritable);
    EXPECT_FALSE(zvtest::WriteMember(archive, "new", "data", 0));
    Close(archive);
    EXPECT_FALSE(std::filesystem::exists(path_ + kWriteCacheBackupSuffix));
    std::ifstream head(path_, std::ios::binary);
    uint32_t magic = 0;
    head.read(reinterpret_cast<char*>(&magic), 4);
    // MakeArchiveWritable zeroes the magic only after the backup is saved, so an intact value
    // shows that it stopped before that step.
    EXPECT_EQ(magic, kArchiveSignature);
}

}  // namespace
