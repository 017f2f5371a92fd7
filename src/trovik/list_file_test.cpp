/*
 * Tests how listfile text becomes the name table and how the attributes member fills the block
 * entries. Archives are built in memory, some with a hand-written listfile or attributes member in
 * order to control the exact bytes. The name tests acquire the table, look at it in the archive
 * record and release it again. The attribute tests read entries back through QFileGetFileEntry.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include "core/hash/md5.h"
#include "support/trovik_test_support.h"
#include "trovik/archive_handles.h"
#include "trovik/list_file.h"

namespace {

using namespace Zelvarn::Trovik;
using zvtest::TvkBuilder;
using zvtest::TvkMember;
using zvtest::TvkOptions;

class ListAndAttributes : public zvtest::TrovikTest {
  protected:
    // An archive whose "(listfile)" is the given text.
    ArchiveHandle WithListText(const std::string& text, const std::vector<std::string>& names) {
        TvkOptions options;
        // Keeps the builder from adding a listfile of its own beside the given one.
        options.listFile = false;
        TvkBuilder builder(options);
        for (const std::string& name : names) builder.AddPlain(name, name);
        builder.AddPlain(kListFileName, text);
        return OpenBytes(builder.Build());
    }
    // Keeps the order of the table, so comparing the result checks the sorting too.
    static std::vector<std::string> Names(ArchiveRecord* archive) {
        std::vector<std::string> names;
        for (const NameTableEntry& entry : archive->nameTable) names.push_back(entry.name);
        return names;
    }
};

TEST_F(ListAndAttributes, ListfileLineEnds) {
    // One name ends with CR, one with LF and one with CR LF, followed by an empty line. Five
    // entries are live, the listfile included, but only four get a name.
    const ArchiveHandle archive = WithListText("b\ra\nC\r\n\r\nd", {"a", "b", "C", "d"});
    ArchiveRecord* record = GetArchivePtr(archive, false);
    // "d" has no line end, so it is no name and the table is incomplete.
    EXPECT_FALSE(AcquireListFile(record));
    EXPECT_EQ(Names(record), (std::vector<std::string>{"(listfile)", "a", "b", "C"}));
    EXPECT_EQ(record->nameTable[0].blockIndex, kSpecialBlockIndex);
    ReleaseListFile(record);
    EXPECT_TRUE(record->nameTable.empty());
}

TEST_F(ListAndAttributes, NameTableIsSortedAndComplete) {
    TvkBuilder builder;
    for (const char* name : {"zeta", "Alpha", "beta\\x", "BETA\\a"}) builder.AddPlain(name, name);
    // This spelling differs from "BETA\\a" only in case and so has the same key. The first one
    // listed stands for both entries, which still leaves the table complete.
    builder.AddPlain("beta\\a", "again");  // listed once
    const ArchiveHandle archive = OpenBytes(builder.Build());
    ArchiveRecord* record = GetArchivePtr(archive, false);
    EXPECT_TRUE(AcquireListFile(record));
    // A second acquire only raises the use count, so the table must survive the first release
    // below.
    EXPECT_TRUE(AcquireListFile(record));
    EXPECT_EQ(Names(record),
              (std::vector<std::string>{"(listfile)", "Alpha", "BETA\\a", "beta\\x", "zeta"}));
    ReleaseListFile(record);
    EXPECT_EQ(record->nameTable.size(), 5u);  // still held once
    ReleaseListFile(record);
    EXPECT_TRUE(record->nameTable.empty());
}

TEST_F(ListAndAttributes, AttributesReachTheBlockEntries) {
    TvkOptions options;
    options.attributes = kAttributeCrc32 | kAttributeFileTime | kAttributeMd5 | kAttributePatchBits;
    TvkMember first;
    first.name = "first";
    first.data = "one";
    first.fileTime = 0x01D9000011112222ull;
    TvkMember second;
    // Only this member has the patch bit, so the checks show that the bits go to the right blocks.
    second.name = "second";
    second.data = "two";
    second.patchBit = true;
    const ArchiveHandle archive = OpenBytes(TvkBuilder(options).Add(first).Add(second).Build());
    ArchiveBlockEntry entry;
    ASSERT_TRUE(QFileGetFileEntry(archive, "first", nullptr, 0, nullptr, nullptr, &entry));
    EXPECT_EQ(entry.crc32, crc32(0, reinterpret_cast<const Bytef*>("one"), 3));
    EXPECT_EQ(entry.fileTime, first.fileTime);
    uint8_t md5[16];
    Zelvarn::MD5(md5, "one", 3);
    EXPECT_EQ(std::memcmp(entry.md5, md5, 16), 0);
    EXPECT_EQ(entry.patch, 0);
    ASSERT_TRUE(QFileGetFileEntry(archive, "second", nullptr, 0, nullptr, nullptr, &entry));
    EXPECT_EQ(entry.patch, 1);
    EXPECT_EQ(GetArchivePtr(archive, false)->attributeArrays, options.attributes);
}

// The arrays must add up to the member's size exactly (only unknown bits allow slack).
TEST_F(ListAndAttributes, AttributeSizes) {
    // Three blocks: a, "(listfile)" and "(attributes)".
    auto attributes = [](uint32_t present, size_t arrayBytes) {
        std::string text(8, '\0');
        zvtest::PutU32(&text, 0, kAttributesVersion);
        zvtest::PutU32(&text, 4, present);
        return text + std::string(arrayBytes, '\x11');
    };
    // With three blocks the CRC array takes 3 * 4 = 12 bytes, and the patch bits take either one
    // byte for all three or 12 bytes as words. With the unknown bit 0x100, 20 bytes cover the 12
    // needed but 8 do not.
    const struct {
        const char* label;
        std::string text;
        bool read;
        bool crc;
    } cases[] = {
        {"crc exact", attributes(kAttributeCrc32, 12), true, true},
        {"crc short", attributes(kAttributeCrc32, 11), false, false},
        {"crc long", attributes(kAttributeCrc32, 13), false, false},
        {"patch bits as bytes", attributes(kAttributePatchBits, 1), true, false},
        {"patch bits as words", attributes(kAttributePatchBits, 12), true, false},
        {"unknown bit allows slack", attributes(kAttributeCrc32 | 0x100, 20), true, true},
        {"unknown bit, too short", attributes(kAttributeCrc32 | 0x100, 8), false, false},
        {"header only", attributes(0, 0), true, false},
        {"too short", std::string(4, '\0'), false, false},
    };
    for (const auto& c : cases) {
        TvkBuilder builder;
        builder.AddPlain("a", "x").AddPlain(kAttributesName, c.text);
        const ArchiveHandle archive = OpenBytes(builder.Build(), kOpenLoadTables);
        ArchiveRecord* record = GetArchivePtr(archive, false);
        // The header-only text has no arrays, so attributeArrays stays 0 even though it is valid;
        // its size of 8 lets that case through.
        EXPECT_EQ(record->attributeArrays != 0 || c.text.size() == 8, c.read) << c.label;
        ArchiveBlockEntry entry;
        ASSERT_TRUE(QFileGetFileEntry(archive, "a", nullptr, 0, nullptr, nullptr, &entry));
        EXPECT_EQ(entry.crc32 == 0x11111111u, c.crc) << c.label;
    }
    // Skipping attributes leaves every entry without them.
    GetTrovikSettings().skipAttributes = 1;
    TvkOptions options;
    options.attributes = kAttributeCrc32;
    const ArchiveHandle skipped = OpenBytes(TvkBuilder(options).AddPlain("a", "x").Build());
    ArchiveBlockEntry entry;
    ASSERT_TRUE(QFileGetFileEntry(skipped, "a", nullptr, 0, nullptr, nullptr, &entry));
    EXPECT_EQ(entry.crc32, 0u);
    // The settings are shared by the whole process, so the value is put back for the tests that
    // follow.
    GetTrovikSettings().skipAttributes = 0;
}

}  // namespace
