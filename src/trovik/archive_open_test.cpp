/*
 * Checks opening archives and validating their headers, mostly on images built in memory with
 * TvkBuilder. A typical case builds the bytes, varies a prefix, a field or a flag, opens the
 * result and then reads a member back or looks for the recorded error. The two plain tests at the
 * end call the header functions directly. Handle 0 stands for a refused open, and an ErrorWatch is
 * created before the call whose messages it checks.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/test_data_support.h"
#include "support/trovik_test_support.h"
#include "trovik/archive_handles.h"
#include "trovik/archive_header.h"

namespace {

using namespace Zelvarn::Trovik;
using zvtest::ErrorWatch;
using zvtest::TvkBuilder;
using zvtest::TvkLayout;
using zvtest::TvkOptions;

class ArchiveOpen : public zvtest::TrovikTest {};

// The size must be at least 2, because size - 2 is unsigned and would wrap. Each byte offset is
// checked, not just those the search would visit, so the stub also works in front of data at odd
// places.
std::string Stub(size_t size) {
    std::string stub = "MZ" + zvtest::RandomBytes(size - 2, 77);
    // A stub must not hold a signature by chance.
    for (size_t i = 0; i + 4 <= stub.size(); ++i) {
        if (zvtest::GetU32(stub, i) == kArchiveSignature ||
            zvtest::GetU32(stub, i) == kUserDataSignature)
            stub[i] = 'x';
    }
    return stub;
}

// Grows the bytes with zeros to the next multiple of step: 700 bytes with a step of 512 become
// 1024, while 1024 bytes stay unchanged. Tests use it so that whatever is appended next starts
// where the header search looks.
std::string PadTo(std::string bytes, size_t step) {
    bytes.resize((bytes.size() + step - 1) / step * step, '\0');
    return bytes;
}

TEST_F(ArchiveOpen, EveryHeaderVersionBehindEveryPrefix) {
    struct Version {
        uint16_t version;
        uint32_t headerSize;
        // Version 2 rows expect 1 here, because validation turns such a header into version 1.
        uint16_t stored;  // the version the archive keeps
    } versions[] = {{0, 0, 0}, {1, 0, 1}, {2, 68, 1}, {2, 44, 1}, {3, 0, 3}, {3, 300, 3}};
    struct Prefix {
        const char* label;
        size_t stub;
        bool userData;
        uint32_t userDataSize;
    } prefixes[] = {{"none", 0, false, 0},
                    {"aligned stub", 1024, false, 0},
                    {"user data", 0, true, 100},
                    {"stub and user data", 2048, true, 333}};
    // Runs each version against each prefix, 24 archives in all, so a failure message needs both
    // the version and the label to name its case.
    for (const Version& v : versions) {
        for (const Prefix& p : prefixes) {
            TvkOptions options;
            options.version = v.version;
            options.headerSize = v.headerSize;
            options.prefix = p.stub ? Stub(p.stub) : std::string();
            options.userData = p.userData;
            options.userDataSize = p.userDataSize;
            options.rawChunkSize = v.version == 3 ? 4096 : 0;
            TvkLayout layout;
            const std::string data = zvtest::TextBytes(9000, v.version);
            const std::string bytes =
                TvkBuilder(options).AddSectored("Data\\file.txt", data).Build(&layout);
            const ArchiveHandle archive = OpenBytes(bytes);
            // The handle has to be asserted, not just expected, because the record behind it is
            // dereferenced next.
            ASSERT_NE(archive, 0u) << v.version << "/" << v.headerSize << " " << p.label;
            ArchiveRecord* record = GetArchivePtr(archive, false);
            EXPECT_EQ(record->base, layout.base) << p.label;
            // The unary plus yields a temporary value, so the macro does not bind a reference to
            // the header field itself.
            EXPECT_EQ(+record->header.version, v.stored);
            EXPECT_EQ(record->userDataPosition, layout.userDataPosition) << p.label;
            EXPECT_EQ(record->archiveEnd, layout.base + layout.archiveSize);
            std::string loaded;
            // The name differs from the stored one in case and in the direction of the slash, so
            // the lookup has to treat both forms as equal.
            ASSERT_TRUE(Load(archive, "data/FILE.TXT", &loaded)) << v.version << " " << p.label;
            EXPECT_TRUE(loaded == data);
        }
    }
}

TEST_F(ArchiveOpen, UnalignedArchiveIsFoundOnlyThroughUserData) {
    TvkOptions options;
    // 700 is not a multiple of the search step, and no user-data record points at the header, so
    // the search passes over it.
    options.prefix = Stub(700);
    const std::string bytes = TvkBuilder(options).AddPlain("a", "b").Build();
    ErrorWatch watch;
    EXPECT_EQ(OpenBytes(bytes), 0u);
    EXPECT_TRUE(watch.Has(108, "OpenArchive - QFILE_ERROR_NOT_ARCHIVE - memory.tvk"));
    // 5000 bytes are more than one 4096-byte window, so the search has to read again before it
    // gives up.
    EXPECT_EQ(OpenBytes(zvtest::RandomBytes(5000, 3)), 0u);
    // 20 bytes are below the 44 a candidate needs, so no position is examined at all.
    EXPECT_EQ(OpenBytes(std::string(20, '\0')), 0u);
}

TEST_F(ArchiveOpen, SearchLastTakesTheNewerArchive) {
    // Padding puts the second archive on a 512-byte boundary, where the stepwise search lands on
    // it.
    const std::string older = PadTo(TvkBuilder().AddPlain("x", "old").Build(), 512);
    TvkOptions options;
    options.prefix = older;
    const std::string both = TvkBuilder(options).AddPlain("x", "new").Build();
    std::string text;
    // Without the flag the first accepted header ends the search, so the older archive in front
    // wins.
    ASSERT_TRUE(Load(OpenBytes(both), "x", &text));
    EXPECT_EQ(text, "old");
    ASSERT_TRUE(Load(OpenBytes(both, kOpenSearchLast), "x", &text));
    EXPECT_EQ(text, "new");
    // With only one archive the search runs off the end and comes back to it.
    ASSERT_TRUE(Load(OpenBytes(older, kOpenSearchLast), "x", &text));
    EXPECT_EQ(text, "old");
}

// The next search position is the end of the archive rounded up. With a header at 0 and a size of
// 0 that is 0 again, so without the minimum advance of one step the loop would accept the same
// header forever.
TEST_F(ArchiveOpen, SearchLastOverAnEmptyArchiveSizeEnds) {
    TvkLayout layout;
    std::string bytes = TvkBuilder().AddPlain("x", "v").Build(&layout);
    zvtest::PutU32(&bytes, layout.base + 8, 0);  // 32-bit archive size 0
    const ArchiveHandle archive = OpenBytes(bytes, kOpenSearchLast);
    EXPECT_NE(archive, 0u);
}

// An offset of 0 lies inside the record itself, so it is not followed and the search steps on as
// if nothing were there. Padding to 4096 gives it further positions to try before the end.
TEST_F(ArchiveOpen, UserDataThatGoesNowhereEnds) {
    std::string loop;
    loop += std::string("TVK\x1B", 4);
    loop += std::string(8, '\0');  // size 0, offset 0: this record again
    ErrorWatch watch;
    EXPECT_EQ(OpenBytes(PadTo(loop, 4096)), 0u);
    EXPECT_TRUE(watch.Has(108, "QFILE_ERROR_NOT_ARCHIVE"));
    // A long chain of user-data records is cut off.
    std::string chain;
    // Each record points 12 bytes ahead, at the next one. The opener follows 16 such redirects, so
    // 40 records are more than enough to reach the limit.
    for (int i = 0; i < 40; ++i) {
        std::string record("TVK\x1B", 4);
        // The explicit length keeps the zero bytes; without it the string would end at the first
        // one.
        record += std::string("\0\0\0\0", 4);
        record += std::string("\x0C\0\0\0", 4);
        chain += record;
    }
    EXPECT_EQ(OpenBytes(PadTo(chain, 4096)), 0u);
}

TEST_F(ArchiveOpen, VersionThreeHeaderWithWrongMd5IsSkipped) {
    TvkOptions v3;
    v3.version = 3;
    std::string bad = TvkBuilder(v3).AddPlain("x", "bad").Build();
    bad[20] ^= 1;  // the block table position, without fixing the MD5
    TvkOptions options;
    options.version = 3;
    // Padding the damaged archive places the good one on a position that the search tries after
    // rejecting the first header.
    options.prefix = PadTo(bad, 512);
    const std::string bytes = TvkBuilder(options).AddPlain("x", "good").Build();
    ErrorWatch watch;
    std::string text;
    ASSERT_TRUE(Load(OpenBytes(bytes), "x", &text));
    EXPECT_EQ(text, "good");
    // The hash error is recorded although the open succeeds, so a message in the list does not by
    // itself mean a failed open.
    EXPECT_TRUE(watch.Has(
        108, "System_QFile::s_OpenArchive - Failed to validate archive header hash - memory.tvk"));
}

// The same archive behind a 512-byte stub is refused with the flag and found without it. The last
// line shows that the flag accepts a header that really is at the start.
TEST_F(ArchiveOpen, HeaderAtStartFlag) {
    TvkOptions options;
    options.prefix = Stub(512);
    const std::string behind = TvkBuilder(options).AddPlain("a", "b").Build();
    EXPECT_EQ(OpenBytes(behind, kOpenHeaderAtStart), 0u);
    EXPECT_NE(OpenBytes(behind), 0u);
    EXPECT_NE(OpenBytes(TvkBuilder().AddPlain("a", "b").Build(), kOpenHeaderAtStart), 0u);
}

// Tables that cannot be read fail an open that loads them, and leave a lazy open empty.
TEST_F(ArchiveOpen, UnreadableTables) {
    TvkOptions options;
    options.deletedSlots = 1;  // a deleted slot is refused on load
    const std::string bytes = TvkBuilder(options).AddPlain("a", "b").Build();
    ErrorWatch watch;
    EXPECT_EQ(OpenBytes(bytes, kOpenLoadTables), 0u);
    EXPECT_TRUE(watch.Has(2200, "OpenArchive - INIT TABLE ERROR - memory.tvk"));
    // Without kOpenLoadTables the open finishes without touching the tables, so the same bytes
    // give a valid handle whose lookups find nothing.
    const ArchiveHandle lazy = OpenBytes(bytes);
    ASSERT_NE(lazy, 0u);
    EXPECT_EQ(QFileExists(lazy, "a"), 0);
    EXPECT_EQ(GetArchivePtr(lazy, false)->HashCount(), 1u);

    // MD5 checks of the tables only with data MD5s.
    for (uint32_t chunk : {0u, 4096u}) {
        TvkOptions v3;
        v3.version = 3;
        v3.rawChunkSize = chunk;
        TvkLayout layout;
        std::string damaged = TvkBuilder(v3).AddPlain("a", "b").Build(&layout);
        zvtest::PutU32(&damaged, layout.base + 128, 0);  // the hash table's MD5
        // The header hash has to be renewed after the edit. Otherwise the header would be rejected
        // first and the table check never reached.
        zvtest::FixHeaderMd5(&damaged, layout.base);
        const ArchiveHandle archive = OpenBytes(damaged);
        EXPECT_EQ(QFileExists(archive, "a"), chunk ? 0 : 1) << chunk;
    }
}

TEST_F(ArchiveOpen, CompressedTables) {
    TvkOptions options;
    options.compressTables = true;
    TvkBuilder builder(options);
    for (int i = 0; i < 50; ++i) builder.AddPlain("file" + std::to_string(i), std::to_string(i));
    TvkLayout layout;
    const std::string bytes = builder.Build(&layout);
    // A plain hash table takes 16 bytes per entry, so a smaller distance to the block table proves
    // that compression saved space. Without this the flag checked below would mean nothing.
    ASSERT_LT(layout.blockTablePosition - layout.hashTablePosition, 16u * layout.hashTableCount);
    const ArchiveHandle archive = OpenBytes(bytes, kOpenLoadTables);
    ASSERT_NE(archive, 0u);
    EXPECT_EQ(GetArchivePtr(archive, false)->tablesCompressed, 1);
    std::string text;
    ASSERT_TRUE(Load(archive, "file42", &text));
    EXPECT_EQ(text, "42");
    // Stored at exactly the plain size, a table is read plain.
    const ArchiveHandle plain = OpenBytes(TvkBuilder().AddPlain("a", "b").Build(), kOpenLoadTables);
    EXPECT_EQ(GetArchivePtr(plain, false)->tablesCompressed, 0);
}

// A member past 4 GiB needs the hi-block table; the file is sparse.
TEST_F(ArchiveOpen, HiBlockTableCarriesHighPositionBits) {
    for (uint16_t version : {1, 3}) {
        TvkOptions options;
        options.version = version;
        options.hiBlockTable = true;
        zvtest::TvkMember member;
        member.name = "far.txt";
        member.data = zvtest::TextBytes(5000, 1);
        member.kind = zvtest::TvkMember::kSectored;
        // The gap alone exceeds 4 GiB, so the member's position does not fit into 32 bits and a
        // lost high part would point near the start of the file.
        member.gapBefore = (uint64_t{1} << 32) + 12345;
        const std::string path = (temp_ / ("far" + std::to_string(version) + ".tvk")).string();
        TvkLayout layout;
        // The skip returns from the whole test, so if the first version finds no room the second
        // is not tried either.
        if (!TvkBuilder(options).AddPlain("near.txt", "near").Add(member).WriteTo(path, &layout))
            GTEST_SKIP() << "no room for a sparse 4 GiB file";
        ArchiveHandle archive = 0;
        ASSERT_TRUE(QFileOpenArchive(path.c_str(), 0, 0, &archive));
        Track(archive);
        std::string text;
        ASSERT_TRUE(Load(archive, "far.txt", &text)) << version;
        EXPECT_TRUE(text == member.data);
        ArchiveBlockEntry entry;
        ASSERT_TRUE(QFileGetFileEntry(archive, "far.txt", nullptr, 0, nullptr, nullptr, &entry));
        // Comparing with the builder's layout checks the full 64-bit position, which the next line
        // confirms to be above 4 GiB.
        EXPECT_EQ(entry.dataPosition, layout.members["far.txt"].dataPosition);
        EXPECT_GT(entry.dataPosition, uint64_t{1} << 32);
    }
}

TEST_F(ArchiveOpen, ArchiveFilesByPath) {
    const std::string bytes = TvkBuilder().AddPlain("a", "b").Build();
    zvtest::WriteFile(temp_ / "Setup.tvk", bytes);
    ArchiveHandle archive = 0;
    // A relative name that names nothing here is taken below the base folder.
    ASSERT_TRUE(QFileOpenArchive("Setup.tvk", 0, 0, &archive));
    Track(archive);
    char name[kNameBufferSize];
    ASSERT_TRUE(QFileGetArchiveName(name, archive));
    EXPECT_EQ(std::string(name), (temp_ / "Setup.tvk").string());

    ErrorWatch missing;
    // Starts at a value other than 0 to show that a failed open resets the handle.
    ArchiveHandle other = 7;
    EXPECT_FALSE(QFileOpenArchive("Missing.tvk", 0, 0, &other));
    EXPECT_EQ(other, 0u);
    EXPECT_TRUE(missing.Has(2, "QFileOpenArchive - QFILE_ERROR_FILE_NOT_FOUND - "));

    // A file that exists but cannot be opened (locked by another open here).
    Close(archive);
    const int fd = ::open((temp_ / "Setup.tvk").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // A flock belongs to one open of the file, so it conflicts with another open even in the same
    // process. LOCK_NB makes a conflict fail at once instead of hanging the test.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ErrorWatch locked;
    EXPECT_FALSE(QFileOpenArchive((temp_ / "Setup.tvk").c_str(), 0, 0, &other));
    EXPECT_TRUE(locked.Has(2012, "QFileOpenArchive - Open Failed - ")) << locked.Dump();
    ::close(fd);
}

// The cases are judged against a file of 1000 bytes. The usual row has 4 hash entries of 16 bytes
// at 100, which end at 164, exactly where the block table starts. A start of 165 leaves 65 bytes
// for a table that needs 64 and is refused. Several rows sit right at a limit: 500 blocks pass and
// 501 do not, and a 64-bit size of 1001 is one byte past the file.
TEST(ArchiveHeader, Acceptance) {
    struct Case {
        const char* label;
        uint16_t version;
        uint32_t headerSize;
        uint64_t hash, block, hiBlock;
        uint32_t hashCount, blockCount;
        uint64_t size64;
        uint16_t shift;
        bool accepted;
    } cases[] = {
        {"v0", 0, 32, 100, 164, 0, 4, 1, 0, 3, true},
        {"v0 33", 0, 33, 100, 164, 0, 4, 1, 0, 3, false},
        {"v1", 1, 44, 100, 164, 0, 4, 1, 0, 3, true},
        {"v2 68", 2, 68, 100, 164, 0, 4, 1, 0, 3, true},
        {"v2 44", 2, 44, 100, 164, 0, 4, 1, 0, 3, true},
        {"v2 100", 2, 100, 100, 164, 0, 4, 1, 0, 3, false},
        {"v3 207", 3, 207, 300, 364, 0, 4, 1, 380, 3, false},
        {"v3 300", 3, 300, 300, 364, 0, 4, 1, 380, 3, true},
        {"hash at 0", 1, 44, 0, 64, 0, 4, 1, 0, 3, false},
        {"block before hash", 1, 44, 100, 90, 0, 4, 1, 0, 3, false},
        {"block past hash table", 1, 44, 100, 165, 0, 4, 1, 0, 3, false},
        {"hi-block before block", 1, 44, 100, 164, 150, 4, 1, 0, 3, false},
        {"hi-block past file", 1, 44, 100, 164, 999, 4, 1, 0, 3, false},
        {"block count the file cannot hold", 1, 44, 100, 164, 0, 4, 501, 0, 3, false},
        {"block count the file just holds", 1, 44, 100, 164, 0, 4, 500, 0, 3, true},
        {"v3 size past file", 3, 208, 300, 364, 0, 4, 1, 1001, 3, false},
        {"huge sectors", 1, 44, 100, 164, 0, 4, 1, 0, 23, false},
    };
    for (const Case& c : cases) {
        ArchiveHeader h{};
        h.signature = kArchiveSignature;
        h.version = c.version;
        h.headerSize = c.headerSize;
        h.hashTablePosition = static_cast<uint32_t>(c.hash);
        h.blockTablePosition = static_cast<uint32_t>(c.block);
        h.hiBlockTablePosition = c.hiBlock;
        h.hashTableCount = c.hashCount;
        h.blockTableCount = c.blockCount;
        // One block entry of 16 bytes at 164 ends at 180.
        h.archiveSize32 = 180;
        h.archiveSize64 = c.size64;
        h.sectorShift = c.shift;
        h.betTablePosition = 77;  // version 2 fields are rebuilt for versions below 3
        EXPECT_EQ(ValidateArchiveHeader(&h, 1000), c.accepted) << c.label;
        // Validation changes the header it is given, so callers must go on with the changed copy.
        if (c.accepted && c.version == 2) {
            EXPECT_EQ(+h.version, 1) << c.label;
            EXPECT_EQ(+h.betTablePosition, 0u);
        }
    }
}

// Missing sizes come from the distances between tables: 164 - 100 = 64 for the hash table, and 3
// entries of 16 bytes give 48 for the block table, which ends at 164 + 48 = 212.
TEST(ArchiveHeader, UpgradeFillsVersionThreeFields) {
    ArchiveHeader h{};
    h.version = 1;
    h.hashTablePosition = 100;
    h.blockTablePosition = 164;
    h.blockTableCount = 3;
    h.archiveSize32 = 1000;
    // A leftover value that an old header cannot carry; the upgrade has to clear it.
    h.rawChunkSize = 55;
    UpgradeArchiveHeader(&h);
    EXPECT_EQ(+h.hashTableStoredSize, 64u);
    EXPECT_EQ(+h.blockTableStoredSize, 48u);
    EXPECT_EQ(+h.archiveSize64, 212u);  // the smaller of the table end and the 32-bit size
    EXPECT_EQ(+h.rawChunkSize, 0u);
    // With a hi-block table at 200 the block table is cut to 200 - 164 = 36 bytes. The new table
    // takes 2 bytes for each of the 3 blocks, so the archive ends at 206. The second call works on
    // the already upgraded header, so the sizes must be computed anew.
    h.hiBlockTablePosition = 200;
    UpgradeArchiveHeader(&h);
    EXPECT_EQ(+h.blockTableStoredSize, 36u);
    EXPECT_EQ(+h.hiBlockTableSize, 6u);
    EXPECT_EQ(+h.archiveSize64, 206u);
}

}  // namespace
