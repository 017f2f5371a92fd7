/*
 * Builds small archives with chosen layouts, reads their members back through the QFile calls and
 * compares the bytes, error messages, physical spans and decode counters with what is expected. A
 * test describes members to a TvkBuilder, and the TvkLayout it fills in tells where each member's
 * stored bytes lie, so a test can flip, cut or replace exact bytes before opening the archive.
 * Offsets inside a member count from layout.base plus its dataPosition, where a sectored member
 * starts with its table of 4-byte sector offsets. Unless a test sets sectorShift, the arithmetic
 * here relies on sectors of 4096 bytes. Failure tests place an ErrorWatch before the failing read
 * and then look for the texts it has seen.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "support/test_data_support.h"
#include "support/trovik_test_support.h"
#include "trovik/io_handler.h"
#include "trovik/sector_read_handler.h"

namespace {

using namespace Zelvarn::Trovik;
using zvtest::ErrorWatch;
using zvtest::TvkBuilder;
using zvtest::TvkLayout;
using zvtest::TvkMember;
using zvtest::TvkMemberLayout;
using zvtest::TvkOptions;

class MemberRead : public zvtest::TrovikTest {};

// One recipe for storing a member. The label also becomes part of the member's name in the
// archive, so two recipes must not share one.
struct Kind {
    const char* label;
    TvkMember::Kind kind;
    std::vector<System_QComp::CompressionPass> passes;
    bool checksums;
    bool scrambled;
    bool keyAdjusted;
};

// Fields follow the order of Kind: label, kind, passes, then checksums, scrambled and keyAdjusted.
// Combined methods are the bits of the single ones put together, for example 0x22 is the zero-run
// 0x20 with the zlib 0x02. Plain and implode members name no passes.
const Kind kKinds[] = {
    {"plain", TvkMember::kPlain, {}, false, false, false},
    {"single zlib", TvkMember::kSingleUnit, {{0x02, 0}}, false, false, false},
    {"single implode", TvkMember::kImplode, {}, false, false, false},
    {"zlib", TvkMember::kSectored, {{0x02, 0}}, false, false, false},
    {"zlib checksums", TvkMember::kSectored, {{0x02, 0}}, true, false, false},
    {"bzip2", TvkMember::kSectored, {{0x10, 0}}, false, false, false},
    {"lzma", TvkMember::kSectored, {{0x12, 0}}, true, false, false},
    {"zero-run", TvkMember::kSectored, {{0x20, 0}}, true, false, false},
    {"zero-run zlib", TvkMember::kSectored, {{0x22, 0}}, true, false, false},
    {"zero-run bzip2", TvkMember::kSectored, {{0x30, 0}}, false, false, false},
    {"best of three", TvkMember::kSectored, {{0x20, 0}, {0x02, 1}, {0x10, 0}}, true, false, false},
    {"scrambled", TvkMember::kSectored, {{0x02, 0}}, true, true, false},
    {"scrambled adjusted", TvkMember::kSectored, {{0x20, 0}}, true, true, true},
    {"implode", TvkMember::kImplode, {}, true, false, false},
};

TvkMember MakeMember(const Kind& kind, const std::string& name, std::string data) {
    TvkMember m;
    m.name = name;
    m.data = std::move(data);
    m.kind = kind.kind;
    m.passes = kind.passes;
    m.checksums = kind.checksums;
    m.scrambled = kind.scrambled;
    m.keyAdjusted = kind.keyAdjusted;
    // Both implode rows carry the same kind, so only the label tells them apart. Renaming "single
    // implode" in the table without changing this test would drop the single-unit flag and leave
    // two sectored implode rows.
    if (std::string(kind.label) == "single implode") {
        m.kind = TvkMember::kImplode;
        m.extraFlags = kFileSingleUnit;
    }
    return m;
}

// Every member kind reads back byte-identical, whole and over random ranges, with and without
// data MD5s (odd and even chunk sizes).
TEST_F(MemberRead, EveryKindReadsBackWholeAndInRanges) {
    // Sizes around the sector edges: empty, one byte, exactly one sector, 13522 bytes (three full
    // sectors and 1234 bytes) and 20000 bytes (four full sectors and 3616 bytes).
    const size_t sizes[] = {0, 1, 4096, 3 * 4096 + 1234, 20000};
    // A chunk size of 0 builds a version 1 archive without data MD5s. The other two need version
    // 3; 65536 is a multiple of the sector size, while 1000 makes chunk edges fall inside sectors.
    for (uint32_t chunk : {0u, 65536u, 1000u}) {
        TvkOptions options;
        options.version = chunk ? 3 : 1;
        options.rawChunkSize = chunk;
        TvkBuilder builder(options);
        std::vector<std::pair<std::string, std::string>> expected;
        // Raised for each member, so that members of the same size get their own contents and
        // bytes read from the wrong member would show up in the comparison.
        uint32_t seed = 1;
        for (const Kind& kind : kKinds) {
            for (size_t size : sizes) {
                const std::string name =
                    std::string("dir\\") + kind.label + "-" + std::to_string(size);
                std::string data = zvtest::MixedBytes(size, seed++);
                expected.emplace_back(name, data);
                builder.Add(MakeMember(kind, name, data));
            }
        }
        const ArchiveHandle archive = OpenBytes(builder.Build());
        ASSERT_NE(archive, 0u);
        // A fixed seed per chunk size keeps the ranges the same from run to run, so a failing
        // range can be repeated.
        std::mt19937 random(chunk + 7);
        for (const auto& [name, data] : expected) {
            std::string loaded;
            ASSERT_TRUE(Load(archive, name, &loaded)) << name << " chunk " << chunk;
            ASSERT_TRUE(loaded == data) << name << " chunk " << chunk;
            HQFILERecord* file = nullptr;
            ASSERT_EQ(QFileOpenFile(archive, name.c_str(), 0, &file), 1);
            for (int i = 0; i < 25; ++i) {
                // The extra 1 lets the position equal the size, so a read that starts exactly at
                // the end is tried as well.
                const uint64_t position = random() % (data.size() + 1);
                if (data.empty()) break;
                // The length may reach up to 9 bytes past the end, and the divisor is at least 10,
                // so it is never zero. ReadRange is expected to cut such a range short, just as
                // substr does for the expected bytes: at position 4090 of a 4096-byte member, a
                // length of 12 gives 6 bytes.
                const uint32_t length =
                    static_cast<uint32_t>(random() % (data.size() - position + 10));
                std::string part;
                ASSERT_TRUE(ReadRange(file, position, length, &part)) << name << " @" << position;
                EXPECT_TRUE(part == data.substr(position, length))
                    << name << " @" << position << "+" << length;
            }
            QFileCloseFile(file);
        }
    }
}

// A scrambled sector whose stored length is not a multiple of 4 keeps its trailing bytes plain.
TEST_F(MemberRead, ScrambledSectorWithTrailingBytes) {
    TvkOptions options;
    options.sectorShift = 4;  // 8 KiB
    TvkMember m;
    m.name = "random.bin";
    // These 12289 bytes make two sectors, the second of 4097 bytes. As 4097 is 4 * 1024 + 1,
    // exactly one byte is left over after the last whole 32-bit word.
    m.data = zvtest::RandomBytes(8192 + 4097, 5);
    m.kind = TvkMember::kSectored;
    m.scrambled = true;
    TvkLayout layout;
    const std::string bytes = TvkBuilder(options).Add(m).Build(&layout);
    const TvkMemberLayout& member = layout.members["random.bin"];
    // Random data does not compress: the last sector is stored as its 4097 plain bytes.
    EXPECT_EQ(member.storedSize, 3 * 4 + 8192 + 4097u);
    // Compares the final stored byte with the final plain byte directly in the archive image, so
    // the test does not depend on the reader and the builder agreeing on a wrong rule.
    EXPECT_EQ(bytes[layout.base + member.dataPosition + member.storedSize - 1], m.data.back());
    std::string loaded;
    ASSERT_TRUE(Load(OpenBytes(bytes), "random.bin", &loaded));
    EXPECT_EQ(loaded, m.data);
}

// One way to damage a member, with the messages the failed read must leave behind. A chunk of 0
// means an archive without data MD5s, so the sector checksums have to notice the damage.
struct Corruption {
    const char* label;
    uint32_t chunk;
    std::vector<System_QComp::CompressionPass> passes;
    bool checksums;
    std::vector<std::pair<int64_t, const char*>> messages;
};

// A flipped stored byte makes the read fail, detected by the data MD5s or the sector checksum.
TEST_F(MemberRead, FlippedStoredByteFailsWithMessages) {
    const Corruption cases[] = {
        {"md5 chunk",
         4096,
         {{0x02, 0}},
         false,
         {{1006, "System_Trovik::MD5VerifyData::ValidateBlock - ValidateBlock fail"},
          {104,
           "'Zelvarn::Trovik::TvkErrorHandler::HandleMD5BlockError' error handler disabled for "
           "'memory.tvk # data.bin'."},
          {0, "QFileReadFile - memory.tvk - data.bin"}}},
        {"sector checksum",
         0,
         {{0x20, 0}},
         true,
         {{1006, "System_Trovik::SectorReadHandler::ProcessSectors - transform error"},
          {104,
           "'Zelvarn::Trovik::TvkErrorHandler::HandleNonStreamableFileError' error handler "
           "disabled"},
          {87,
           "System_Trovik::SectorReadHandler::ReadData - fail to repair non-streamed file offset"},
          {87, "System_Trovik::trovik_read - fail to repair offset"},
          {0, "QFileReadFile - memory.tvk - data.bin"}}},
    };
    for (const Corruption& c : cases) {
        TvkOptions options;
        options.version = c.chunk ? 3 : 1;
        options.rawChunkSize = c.chunk;
        // Five sectors of text and one of zeros. The table therefore has seven entries, and entry
        // 4, read at byte 16 below, is the start of the fifth sector.
        const std::string data = zvtest::TextBytes(5 * 4096, 3) + std::string(4096, '\0');
        TvkLayout layout;
        std::string bytes =
            TvkBuilder(options).AddSectored("data.bin", data, c.passes, c.checksums).Build(&layout);
        const TvkMemberLayout& member = layout.members["data.bin"];
        // A byte inside the fifth sector's stored bytes, past the first MD5 chunk.
        const uint32_t fifth = zvtest::GetU32(bytes, layout.base + member.dataPosition + 16);
        // Being past 4096 puts the damaged byte outside the first MD5 chunk, which holds the
        // sector table. Without this the MD5 case could fail on the table itself, and the first
        // sector would not be readable afterwards.
        ASSERT_GT(fifth, 4096u);
        // Flipping one bit guarantees a changed value, which writing a constant would not.
        bytes[layout.base + member.dataPosition + fifth + 3] ^= 0x40;
        const ArchiveHandle archive = OpenBytes(bytes);
        ASSERT_NE(archive, 0u) << c.label;
        ErrorWatch watch;
        std::string loaded;
        EXPECT_FALSE(Load(archive, "data.bin", &loaded)) << c.label;
        for (const auto& [code, text] : c.messages)
            EXPECT_TRUE(watch.Has(code, text)) << c.label << ": " << text << "\n" << watch.Dump();
        // The first sector is still readable.
        HQFILERecord* file = nullptr;
        ASSERT_EQ(QFileOpenFile(archive, "data.bin", 0, &file), 1);
        std::string part;
        EXPECT_TRUE(ReadRange(file, 0, 4096, &part)) << c.label;
        EXPECT_TRUE(part == data.substr(0, 4096));
        QFileCloseFile(file);
    }
}

// A sector of zeros stored plain has the checksum 0, kept as 0xFFFFFFFF so it is still checked.
TEST_F(MemberRead, ZeroChecksumIsStillChecked) {
    const std::string data(2 * 4096, '\0');
    TvkLayout layout;
    TvkMember zeros;
    zeros.name = "zeros";
    zeros.data = data;
    zeros.kind = TvkMember::kSectored;
    zeros.passes = {};  // stored plain
    zeros.checksums = true;
    // Together with the empty pass list this gives checksums to sectors that are stored plain.
    zeros.checksumAll = true;
    std::string bytes = TvkBuilder().Add(zeros).Build(&layout);
    std::string loaded;
    ASSERT_TRUE(Load(OpenBytes(bytes), "zeros", &loaded));
    EXPECT_TRUE(loaded == data);
    const TvkMemberLayout& m = layout.members["zeros"];
    // Two sectors with checksums take a table of four 4-byte entries, so this is byte 100 of the
    // first sector. It changes from 0 to 1, and since the sector is stored plain there is no
    // decoding step that could fail on it: only the checksum can notice.
    bytes[layout.base + m.dataPosition + 4 * 4 + 100] = 1;
    EXPECT_FALSE(Load(OpenBytes(bytes), "zeros", &loaded));
}

// A plain member under data MD5s: reading across a chunk boundary verifies both chunks.
TEST_F(MemberRead, PlainMemberChunksAreVerifiedPerRange) {
    TvkOptions options;
    options.version = 3;
    // The 100000 bytes fall into two chunks: 0 to 65535, and a shorter one from 65536 to 99999.
    // The byte changed at 90000 lies in the second.
    options.rawChunkSize = 65536;
    const std::string data = zvtest::RandomBytes(100000, 9);
    TvkLayout layout;
    std::string bytes = TvkBuilder(options).AddPlain("p.bin", data).Build(&layout);
    EXPECT_EQ(layout.members["p.bin"].storedSize, 100000u);
    bytes[layout.base + layout.members["p.bin"].dataPosition + 90000] ^= 1;
    const ArchiveHandle archive = OpenBytes(bytes);
    HQFILERecord* file = nullptr;
    ASSERT_EQ(QFileOpenFile(archive, "p.bin", 0, &file), 1);
    std::string part;
    // Ends at byte 61000, inside the first chunk, so the damage in the second is not looked at.
    EXPECT_TRUE(ReadRange(file, 1000, 60000, &part));
    EXPECT_EQ(part, data.substr(1000, 60000));
    // Covers bytes 60000 to 69999 and so touches both chunks. It fails although byte 90000 is not
    // asked for, because a chunk is verified as a whole.
    EXPECT_FALSE(ReadRange(file, 60000, 10000, &part));
    QFileCloseFile(file);
    // An all-zero MD5 entry is no match when reading.
    const uint64_t trailer = layout.base + layout.members["p.bin"].dataPosition + 100000;
    // The MD5 entries, 16 bytes each, follow the member's stored bytes, so this clears the entry
    // of the first chunk. The damage at 90000 is still there, but the read below stays in the
    // first chunk and fails on the cleared entry alone.
    std::memset(bytes.data() + trailer, 0, 16);
    ASSERT_EQ(QFileOpenFile(OpenBytes(bytes), "p.bin", 0, &file), 1);
    EXPECT_FALSE(ReadRange(file, 0, 100, &part));
    QFileCloseFile(file);
}

// Hand-made sector tables: each must be refused before anything is decoded around it.
TEST_F(MemberRead, BadSectorTablesAreRefused) {
    const std::string plain = zvtest::TextBytes(4 * 4096, 11);
    TvkLayout good;
    // A sound member of four sectors serves as the template. Its table has five entries, 20 bytes,
    // the last one giving the end of the stored data; the first three cases each spoil one entry.
    const std::string reference = TvkBuilder().AddSectored("s", plain).Build(&good);
    const TvkMemberLayout& m = good.members["s"];
    const std::string stored = reference.substr(good.base + m.dataPosition, m.storedSize);
    auto table = [&](int i) { return zvtest::GetU32(stored, 4 * i); };

    struct Case {
        const char* label;
        std::string stored;
        uint64_t fileSize;
        const char* message;
    };
    std::vector<Case> cases;
    {
        std::string s = stored;  // entry 3 equals entry 2
        // Sector 2 would then have a length of zero. The check names the entry that fails to rise,
        // which is entry 3.
        zvtest::PutU32(&s, 12, table(2));
        cases.push_back(
            {"not increasing", s, plain.size(), "ValidateSectorTable - fail to validate 3"});
    }
    {
        std::string s = stored;  // entry 0 inside the table itself
        // The first sector has to start behind the table, at 20 here; 8 would make table entries
        // pass for sector data.
        zvtest::PutU32(&s, 0, 8);
        cases.push_back({"entry 0 inside table", s, plain.size(), "fail to validate 0"});
    }
    {
        std::string s = stored;  // the last entry past the stored bytes
        // One byte beyond the end is the smallest overshoot, so it tests the exact limit of the
        // check.
        zvtest::PutU32(&s, 16, static_cast<uint32_t>(s.size() + 1));
        cases.push_back({"past stored", s, plain.size(), "fail to validate 4"});
    }
    {
        // A table that does not fit the stored bytes is never read past them.
        cases.push_back(
            {"stored too short", stored.substr(0, 9), uint64_t{1} << 30, "fail to validate"});
    }
    {
        // Sector 1 stored larger than its plain size: the end moves out by 5000 bytes.
        std::string s(4 * 5, '\0');
        // These entries rise, start right behind the table and end at the stored size, 9416, so
        // the table itself holds up. Sector 1 runs from 120 to 9216, which is 9096 bytes for a
        // plain size of 4096, and that is refused when the sectors are processed. The other
        // sectors take 100 bytes each.
        const uint32_t entries[] = {20, 20 + 100, 20 + 100 + 4096 + 5000, 20 + 100 + 4096 + 5100,
                                    20 + 100 + 4096 + 5200};
        for (int i = 0; i < 5; ++i) zvtest::PutU32(&s, 4 * i, entries[i]);
        s += std::string(entries[4] - 20, 'x');
        cases.push_back(
            {"sector larger than plain", s, 4 * 4096, "ProcessSectors - transform error 1, 9096 4096 entry: "});
    }
    for (const Case& c : cases) {
        TvkMember raw;
        raw.name = "s";
        // A raw member is given its stored bytes, size and flags directly, which lets the test
        // describe a table and a file size that do not fit together.
        raw.kind = TvkMember::kRaw;
        raw.stored = c.stored;
        raw.fileSize = c.fileSize;
        raw.flags = kFileExists | kFileCompress;
        const ArchiveHandle archive = OpenBytes(TvkBuilder().Add(raw).Build());
        ErrorWatch watch;
        std::string loaded;
        EXPECT_FALSE(Load(archive, "s", &loaded)) << c.label;
        EXPECT_TRUE(watch.Has(-1, c.message)) << c.label << "\n" << watch.Dump();
        HQFILERecord* file = nullptr;
        // Opening still succeeds, since the table is not checked until data is read.
        ASSERT_EQ(QFileOpenFile(archive, "s", 0, &file), 1);
        std::string part;
        // Starts in the middle of sector 2 and reads a part of it, so the refusal is also tested
        // for a partial read and not just for a load of the whole member.
        EXPECT_FALSE(ReadRange(file, 8192 + 10, 100, &part)) << c.label;
        QFileCloseFile(file);
    }
}

// A zlib block that decodes to fewer bytes than its sector is refused, not padded.
// Sector data the storage no longer holds: the read fails with the sectors and the stored range.
TEST_F(MemberRead, VanishedSectorDataNamesTheRange) {
    TvkLayout layout;
    const std::string bytes = TvkBuilder()
                                  .AddSectored("s", zvtest::MixedBytes(3 * 4096, 3), {{0x02, 0}})
                                  .Build(&layout);
    // The archive has to be a real file here, because the test shortens it while it is open.
    const ArchiveHandle archive = OpenFile(bytes);
    HQFILERecord* file = nullptr;
    ASSERT_EQ(QFileOpenFile(archive, "s", 0, &file), 1);
    std::string first;
    ASSERT_TRUE(ReadRange(file, 0, 10, &first));
    const TvkMemberLayout& m = layout.members.at("s");
    const uint64_t start = layout.base + m.dataPosition;
    const uint32_t sector1 = zvtest::GetU32(bytes, start + 4);
    const uint32_t sector2 = zvtest::GetU32(bytes, start + 8);
    // Keeps the table, all of sector 0 and a single byte of sector 1, so the next read knows where
    // the sector should be but cannot get it in full.
    std::filesystem::resize_file(temp_ / "a.tvk", start + sector1 + 1);
    ErrorWatch watch;
    std::string part;
    EXPECT_FALSE(ReadRange(file, 4096, 10, &part));
    // The last two numbers are the sector's start, counted from the start of the member and not of
    // the archive, and its stored length as the difference of two table entries.
    const std::string expected = "System_Trovik::SectorReadHandler::ReadAndDecompressData - "
                                 "PerformRead error 1 1 " +
                                 std::to_string(sector1) + " " + std::to_string(sector2 - sector1) +
                                 " entry: ";
    EXPECT_TRUE(watch.Has(104, expected)) << expected << "\n" << watch.Dump();
    QFileCloseFile(file);
}

// Packs 3996 bytes of text into a member that claims 4096. Decoding itself works and comes out 100
// bytes short, so the load can fail only if the decoded length is compared with the expected one.
TEST_F(MemberRead, ShortDecodeIsRefused) {
    const std::string plain = zvtest::TextBytes(4096, 2);
    bool checksum = false;
    std::string shortBlock(plain.size(), '\0');
    // Goes in as the room for the output and comes back as the packed length, to which the block
    // is then cut.
    uint32_t length = static_cast<uint32_t>(plain.size() - 100);
    const System_QComp::CompressionPass pass{0x02, 0};
    ASSERT_TRUE(System_QComp::Compress(shortBlock.data(), &length, &checksum, plain.data(),
                                       static_cast<uint32_t>(plain.size() - 100), 1, &pass));
    shortBlock.resize(length);
    TvkMember raw;
    raw.name = "short";
    raw.kind = TvkMember::kRaw;
    raw.stored = shortBlock;
    raw.fileSize = plain.size();
    // As a single unit the stored bytes are just the packed block, without a sector table in
    // front.
    raw.flags = kFileExists | kFileCompress | kFileSingleUnit;
    const ArchiveHandle archive = OpenBytes(TvkBuilder().Add(raw).Build());
    std::string loaded;
    EXPECT_FALSE(Load(archive, "short", &loaded));
}

// Checks the end of the file at two levels, for a sectored and a plain member. Reading at exactly
// 10000 is an ordinary empty read, while position 10001 is an error in the member unit.
TEST_F(MemberRead, ReadsAtAndPastTheEnd) {
    const std::string data = zvtest::TextBytes(10000, 4);
    const ArchiveHandle archive =
        OpenBytes(TvkBuilder().AddSectored("t", data).AddPlain("p", data).Build());
    for (const char* name : {"t", "p"}) {
        HQFILERecord* file = nullptr;
        ASSERT_EQ(QFileOpenFile(archive, name, 0, &file), 1);
        char buffer[16];
        // Starts at a value no such read can return, so the 0 expected below proves that the count
        // was written.
        uint32_t done = 99;
        QFileSetFilePointer(file, 10000);
        EXPECT_TRUE(QFileReadFile(file, buffer, sizeof buffer, &done)) << name;
        EXPECT_EQ(done, 0u);
        // The same read fails when there is no count through which the short result could be
        // reported.
        EXPECT_FALSE(QFileReadFile(file, buffer, sizeof buffer, nullptr)) << name;
        // Below QFileReadFile the member unit refuses a position past the end.
        ErrorWatch watch;
        uint32_t length = 4;
        EXPECT_FALSE(file->file->Read(buffer, 10001, &length));
        EXPECT_TRUE(
            watch.Has(87, "System_Trovik::trovik_read - offset:10001 out of range (0, 10000)"));
        // A negative position is set to 0 instead of being refused.
        QFileSetFilePointer(file, -5);
        EXPECT_EQ(QFileGetFilePointer(file), 0);
        QFileCloseFile(file);
    }
}

// Small reads inside one sector decode it once into the one-sector cache.
TEST_F(MemberRead, PartialSectorsComeFromTheCache) {
    const std::string data = zvtest::TextBytes(3 * 4096, 6);
    const ArchiveHandle archive = OpenBytes(TvkBuilder().AddSectored("t", data).Build());
    HQFILERecord* file = nullptr;
    ASSERT_EQ(QFileOpenFile(archive, "t", 0, &file), 1);
    // The counters belong to the sector handler, so the test needs that class. A compressed member
    // opened without write flags gets it, and a null result would mean that the member unit had
    // chosen another handler.
    auto* handler = dynamic_cast<System_Trovik::SectorReadHandler*>(file->file->handler());
    ASSERT_NE(handler, nullptr);
    std::string part;
    ASSERT_TRUE(ReadRange(file, 100, 100, &part));
    EXPECT_EQ(part, data.substr(100, 100));
    EXPECT_EQ(handler->cachedSector(), 0);
    EXPECT_EQ(handler->decodedSectors(), 1u);
    ASSERT_TRUE(ReadRange(file, 200, 100, &part));
    EXPECT_EQ(part, data.substr(200, 100));
    // The count stays at 1: bytes 200 to 299 lie in the sector that the first read left in the
    // cache.
    EXPECT_EQ(handler->decodedSectors(), 1u);
    // Whole sectors decode straight into the buffer.
    ASSERT_TRUE(ReadRange(file, 4096, 8192, &part));
    EXPECT_EQ(part, data.substr(4096));
    EXPECT_EQ(handler->decodedSectors(), 3u);
    QFileCloseFile(file);
}

// Translates ranges of the plain data into ranges of stored bytes, counted from the start of the
// member. Position and length are replaced in place, so they are set anew before each call.
TEST_F(MemberRead, PhysicalSpanMapsSectorsAndChunks) {
    const std::string data = zvtest::TextBytes(4 * 4096, 8);
    for (uint32_t chunk : {0u, 512u}) {
        TvkOptions options;
        options.version = chunk ? 3 : 1;
        options.rawChunkSize = chunk;
        TvkLayout layout;
        const std::string bytes = TvkBuilder(options).AddSectored("t", data).Build(&layout);
        const TvkMemberLayout& m = layout.members["t"];
        const std::string stored = bytes.substr(layout.base + m.dataPosition, m.storedSize);
        const ArchiveHandle archive = OpenBytes(bytes);
        HQFILERecord* file = nullptr;
        ASSERT_EQ(QFileOpenFile(archive, "t", 0, &file), 1);
        uint64_t position = 0, length = data.size();
        ASSERT_TRUE(QFileGetPhysicalSpan(file, &position, &length));
        EXPECT_EQ(position, 0u);
        EXPECT_EQ(length, m.storedSize);
        // These 100 bytes lie within sector 1, so the whole stored sector is needed, from table
        // entry 1 to entry 2.
        position = 4096 + 10;
        length = 100;
        ASSERT_TRUE(QFileGetPhysicalSpan(file, &position, &length));
        uint64_t start = zvtest::GetU32(stored, 4), end = zvtest::GetU32(stored, 8);
        if (chunk) {
            // With data MD5s the span widens to whole chunks: with chunks of 512, a sector stored
            // from 1500 to 2900 needs 1024 to 3072. The end is capped at the stored size because
            // the last chunk may be shorter.
            start = start / chunk * chunk;
            end = std::min<uint64_t>((end + chunk - 1) / chunk * chunk, m.storedSize);
        }
        EXPECT_EQ(position, start) << chunk;
        EXPECT_EQ(length, end - start) << chunk;
        // A position past the end is no error here; it gives an empty span at the end of the
        // stored bytes.
        position = data.size() + 5;
        ASSERT_TRUE(QFileGetPhysicalSpan(file, &position, &length));
        EXPECT_EQ(position, m.storedSize);
        EXPECT_EQ(length, 0u);
        QFileCloseFile(file);
    }
}

// Only archives with data MD5s put a verification object between handler and storage.
TEST_F(MemberRead, VerificationObjectOnlyWithDataMd5s) {
    for (uint32_t chunk : {0u, 4096u}) {
        TvkOptions options;
        // The version is 3 in both rounds, so the chunk size alone decides whether the extra
        // object is there.
        options.version = 3;
        options.rawChunkSize = chunk;
        const ArchiveHandle archive = OpenBytes(TvkBuilder(options).AddPlain("p", "text").Build());
        HQFILERecord* file = nullptr;
        ASSERT_EQ(QFileOpenFile(archive, "p", 0, &file), 1);
        const bool direct =
            file->file->handler()->storage().get() == file->file->archive->storage.get();
        EXPECT_EQ(direct, chunk == 0) << chunk;
        QFileCloseFile(file);
    }
}

}  // namespace
