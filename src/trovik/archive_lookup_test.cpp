/*
 * Tests name lookup from end to end: hashing, locale choice, delete markers, digest and size
 * conditions, views, folder archives, loose files and the getters of an opened file. Where several
 * archives or entries share a name, each holds different text, so the loaded content shows which
 * one was chosen. QFileExists and the open calls give 1 for a member, 2 for a loose file and 0 for
 * nothing.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/hash/md5.h"
#include "support/test_data_support.h"
#include "support/trovik_test_support.h"
#include "trovik/archive_handles.h"

namespace {

using namespace Zelvarn::Trovik;
using zvtest::ErrorWatch;
using zvtest::TvkBuilder;
using zvtest::TvkMember;
using zvtest::TvkOptions;

class ArchiveLookup : public zvtest::TrovikTest {
  protected:
    // Builds a member with a chosen locale, so one archive can hold several entries of the same
    // name.
    static TvkMember Named(const std::string& name, const std::string& data, uint16_t locale = 0) {
        TvkMember m;
        m.name = name;
        m.data = data;
        m.locale = locale;
        return m;
    }
};

TEST_F(ArchiveLookup, NamesIgnoreCaseAndSeparator) {
    EXPECT_EQ(HashArchiveName("data/sub/file.txt", kHashNameA),
              HashArchiveName("DATA\\SUB\\FILE.TXT", kHashNameA));
    // The two hash kinds must differ for one name, because a lookup compares both to tell names in
    // the same probe chain apart.
    EXPECT_NE(HashArchiveName("file.txt", kHashNameA), HashArchiveName("file.txt", kHashNameB));
    const ArchiveHandle archive =
        OpenBytes(TvkBuilder().AddPlain("Data\\Sub\\File.txt", "v").Build());
    for (const char* name : {"Data\\Sub\\File.txt", "data/sub/FILE.TXT", "DATA/Sub\\file.txt"})
        EXPECT_EQ(QFileExists(archive, name), 1) << name;
    // One character short of a stored name must not match; lookup is by whole name.
    EXPECT_EQ(QFileExists(archive, "Data\\Sub\\File.tx"), 0);
}

// Shows that an exact locale wins in either storage order, that neutral entries stand in for a
// missing locale, and that a foreign locale never does. That is why 0x407 alone is not found with
// lookup locale 0.
TEST_F(ArchiveLookup, LocalePreferenceAndFallback) {
    struct Case {
        std::vector<uint16_t> locales;  // entries of "x", each holding its locale as text
        uint16_t lookup;
        const char* found;  // null: nothing
    } cases[] = {
        {{0, 0x407}, 0, "0"},        {{0x407, 0}, 0, "0"}, {{0x407}, 0, nullptr},
        {{0, 0x407}, 0x407, "1031"}, {{0}, 0x407, "0"},    {{0x409}, 0x407, nullptr},
    };
    for (const Case& c : cases) {
        TvkBuilder builder;
        // The content is the locale in decimal, so 0x407 reads back as "1031".
        for (uint16_t locale : c.locales) builder.Add(Named("x", std::to_string(locale), locale));
        const ArchiveHandle archive = OpenBytes(builder.Build());
        // Set on the record before the load, because the lookup reads the archive's own locale and
        // no call here passes one.
        GetArchivePtr(archive, false)->lookupLocale = c.lookup;
        std::string text;
        EXPECT_EQ(Load(archive, "x", &text), c.found != nullptr) << c.lookup;
        if (c.found) {
            EXPECT_EQ(text, c.found);
        }
    }
}

// The marker sits in the archive with the higher priority. The search over all archives stops
// there, so the base file looks missing although its archive is open.
TEST_F(ArchiveLookup, DeleteMarkersHideLowerArchives) {
    OpenBytes(TvkBuilder().AddPlain("x", "base").Build(), 0, 0);
    TvkMember marker;
    marker.name = "x";
    marker.kind = TvkMember::kDeleteMarker;
    const ArchiveHandle top = OpenBytes(TvkBuilder().Add(marker).Build(), 0, 1);
    EXPECT_EQ(QFileExists(0, "x"), 0);
    EXPECT_TRUE(QFileIsDeleteMarker(0, "x", 0));
    // Asked directly, the top archive gives the same answer, so the marker does not depend on
    // there being something to hide.
    EXPECT_TRUE(QFileIsDeleteMarker(top, "x", 0));
    ErrorWatch watch;
    HQFILERecord* file = nullptr;
    EXPECT_EQ(QFileOpenFile(0, "x", 0, &file), 0);
    EXPECT_TRUE(watch.Has(2, "QFileOpenFileEx - x"));
    // Past the marker's archive the base file is there.
    EXPECT_EQ(QFileOpenFileEx(top, "x", nullptr, kFileAfterArchive, &file, nullptr, -1), 1);
    QFileCloseFile(file);
}

TEST_F(ArchiveLookup, Md5AndStoredSizeSelectTheEntry) {
    TvkOptions options;
    // The lookup compares the caller's digest with the one in the block entry, so both archives
    // are built with MD5 attributes.
    options.attributes = kAttributeMd5 | kAttributeCrc32;
    OpenBytes(TvkBuilder(options).AddPlain("x", "older").Build(), 0, 0);
    const ArchiveHandle top = OpenBytes(TvkBuilder(options).AddPlain("x", "newest").Build(), 0, 1);
    uint8_t md5[16];
    Zelvarn::MD5(md5, "older", 5);
    HQFILERecord* file = nullptr;
    // The top archive is searched first but its digest differs, so the lookup moves on to the
    // older one.
    ASSERT_EQ(QFileOpenFileEx(0, "x", md5, 0, &file, nullptr, -1), 1);
    std::string text;
    ASSERT_TRUE(ReadRange(file, 0, 10, &text));
    EXPECT_EQ(text, "older");
    QFileCloseFile(file);
    // A stored size of 6 fits "newest" and not the 5 bytes of "older". The size 7 tried further
    // down fits neither, so nothing opens.
    ASSERT_EQ(QFileOpenFileEx(0, "x", nullptr, 0, &file, nullptr, 6), 1);
    EXPECT_EQ(QFileGetArchiveHandle(file), top);
    QFileCloseFile(file);
    EXPECT_EQ(QFileOpenFileEx(0, "x", nullptr, 0, &file, nullptr, 7), 0);

    ArchiveBlockEntry entry;
    ArchiveHandle holder = 0;
    ArchivePtr reference;
    // The holder comes back both as a handle and as a counted reference, and the two must name the
    // same archive.
    ASSERT_TRUE(QFileGetFileEntry(0, "x", nullptr, 0, &holder, &reference, &entry));
    EXPECT_EQ(holder, top);
    EXPECT_EQ(reference->handle, top);
    uint8_t newest[16];
    Zelvarn::MD5(newest, "newest", 6);
    EXPECT_EQ(std::memcmp(entry.md5, newest, 16), 0);
    EXPECT_EQ(entry.fileSize, 6u);
}

// Three entries fail at three stages: "gone" in the lookup, "odd" when it is opened, and "patch"
// at its first read.
TEST_F(ArchiveLookup, EntriesThatCannotBeOpened) {
    TvkMember gone;
    gone.name = "gone";
    gone.kind = TvkMember::kRaw;
    gone.stored = "data";
    gone.fileSize = 4;
    gone.flags = 0;  // no exists bit
    TvkMember odd;
    odd.name = "odd";
    odd.kind = TvkMember::kRaw;
    odd.stored = "data";
    // Nine bytes are claimed but four stored, and no compression flag explains the difference.
    odd.fileSize = 9;
    odd.flags = kFileExists;  // neither compressed nor of its stored size
    TvkMember patch;
    patch.name = "patch";
    patch.kind = TvkMember::kRaw;
    patch.stored = std::string("\x1C\0\0\0\0\0\0\x80\4\0\0\0", 12) + std::string(16, '\0') + "PTCH";
    patch.fileSize = 4;
    patch.flags = kFileExists | kFilePatch;
    const ArchiveHandle archive = OpenBytes(TvkBuilder().Add(gone).Add(odd).Add(patch).Build());
    HQFILERecord* file = nullptr;
    EXPECT_EQ(QFileExists(archive, "gone"), 0);
    ErrorWatch watch;
    EXPECT_EQ(QFileOpenFile(archive, "odd", 0, &file), 0);
    EXPECT_TRUE(watch.Has(1006, "QFileOpenFileEx - odd"));
    // A patch member opens; its header is checked at the first read, which refuses patch data
    // without the chunks it needs.
    ASSERT_EQ(QFileOpenFile(archive, "patch", 0, &file), 1);
    char byte;
    EXPECT_FALSE(QFileReadFile(file, &byte, 1, nullptr));
    EXPECT_TRUE(watch.Has(131, "InitializeDeltaData error")) << watch.Dump();
    QFileCloseFile(file);
}

// Three files, two of them named c.txt, show that a view adds its folder to each name: "c.txt"
// means a different file in the root and in the view of a\b.
TEST_F(ArchiveLookup, ViewsLookBelowAFolder) {
    const ArchiveHandle root = OpenBytes(TvkBuilder()
                                             .AddPlain("a\\b\\c.txt", "c")
                                             .AddPlain("a\\d.txt", "d")
                                             .AddPlain("c.txt", "top")
                                             .Build());
    ArchiveHandle a = 0, ab = 0;
    ASSERT_TRUE(QFileOpenArchiveView(root, "a", 0, &a));
    Track(a);
    // A view opened on a view is attached to the root, not to the view in between. The prefixes
    // are joined and the leading separator is dropped, giving "a\b\".
    ASSERT_TRUE(QFileOpenArchiveView(a, "\\b", 0, &ab));
    Track(ab);
    EXPECT_EQ(GetArchivePtr(ab, false)->folderPrefix, "a\\b\\");
    EXPECT_EQ(GetArchivePtr(ab, false)->parent, root);
    std::string text;
    ASSERT_TRUE(Load(a, "d.txt", &text));
    EXPECT_EQ(text, "d");
    ASSERT_TRUE(Load(ab, "c.txt", &text));
    EXPECT_EQ(text, "c");
    ASSERT_TRUE(Load(root, "c.txt", &text));
    EXPECT_EQ(text, "top");
    // The root outlives its close while a view holds it.
    Close(root);
    // The lookup checks that the view itself is open but resolves the parent without that test, so
    // a closed root still serves its views.
    ASSERT_TRUE(Load(ab, "c.txt", &text));
    char name[kNameBufferSize];
    ASSERT_TRUE(QFileGetArchiveName(name, ab));
    EXPECT_STREQ(name, "memory.tvk");
}

TEST_F(ArchiveLookup, FoldersOpenAsArchives) {
    std::filesystem::create_directories(temp_ / "tree" / "sub");
    zvtest::WriteFile(temp_ / "tree" / "sub" / "f.txt", "loose");
    // This file lies beside the opened folder, one level above its contents, so the names with
    // ".." below would reach it if they were followed.
    zvtest::WriteFile(temp_ / "secret.txt", "outside");
    ArchiveHandle folder = 0;
    ASSERT_TRUE(QFileOpenArchive((temp_ / "tree").c_str(), 0, 0, &folder));
    Track(folder);
    EXPECT_FALSE(GetArchivePtr(folder, false)->HasStorage());
    EXPECT_EQ(QFileExists(folder, "sub\\f.txt"), 2);
    std::string text;
    ASSERT_TRUE(Load(folder, "sub/f.txt", &text));
    EXPECT_EQ(text, "loose");
    // Names never climb out of the folder.
    EXPECT_EQ(QFileExists(folder, "..\\secret.txt"), 0);
    // Starts inside the folder and climbs out later, which shows that every component is checked
    // and not just the first.
    EXPECT_EQ(QFileExists(folder, "sub\\..\\..\\secret.txt"), 0);
    ArchiveHandle view = 0;
    ASSERT_TRUE(QFileOpenArchiveView(folder, "sub", 0, &view));
    Track(view);
    EXPECT_EQ(QFileExists(view, "f.txt"), 2);
}

// The same name exists on disk and in the archive, and the flags alone decide which one is found.
// Relative loose names resolve against the base folder, which must be the temporary folder here.
TEST_F(ArchiveLookup, LooseFilesFirst) {
    zvtest::WriteFile(temp_ / "loose.txt", "on disk");
    const ArchiveHandle archive = OpenBytes(
        TvkBuilder().AddPlain("loose.txt", "member").AddPlain("deep\\loose.txt", "deep").Build());
    std::string text;
    ASSERT_TRUE(Load(archive, "loose.txt", &text));
    EXPECT_EQ(text, "member");
    ASSERT_TRUE(Load(archive, "loose.txt", &text, kFileLooseFirst));
    EXPECT_EQ(text, "on disk");
    HQFILERecord* file = nullptr;
    // The folder part is dropped, so the loose.txt on disk is found and not the member
    // "deep\loose.txt".
    EXPECT_EQ(QFileOpenFile(archive, "deep\\loose.txt", kFileLooseBaseName, &file), 2);
    // A plain loose file belongs to no archive, even though an archive handle was given for the
    // open.
    EXPECT_EQ(QFileGetArchiveHandle(file), 0u);
    QFileCloseFile(file);
    // On its own this flag enables neither loose search and also ends the lookup before the
    // archives, so nothing is found although the member exists.
    EXPECT_EQ(QFileOpenFile(archive, "deep\\loose.txt", kFileLooseOnly, &file), 0);
    EXPECT_EQ(QFileExists(archive, "deep\\loose.txt"), 1);
    // An absolute path is used as it stands, without the base folder, and needs no archive.
    EXPECT_EQ(
        QFileOpenFile(0, (temp_ / "loose.txt").c_str(), kFileLooseFirst | kFileLooseOnly, &file),
        2);
    // The 7 bytes of "on disk" confirm that the loose file was opened.
    EXPECT_EQ(QFileGetFileSize(file), 7);
    QFileCloseFile(file);
}

TEST_F(ArchiveLookup, GettersOfAMember) {
    zvtest::TvkLayout layout;
    const std::string data = zvtest::TextBytes(10000, 2);
    const ArchiveHandle archive = OpenBytes(TvkBuilder().AddSectored("m", data).Build(&layout));
    HQFILERecord* file = nullptr;
    // Works both ways: the first open finds the member by name and writes its block index here,
    // and the later open with an empty name finds it by that index.
    int64_t index = -1;
    ASSERT_EQ(QFileOpenFileEx(archive, "m", nullptr, 0, &file, &index, -1), 1);
    // The archive's first member takes block 0, so 0 is a valid index and cannot stand for "none".
    EXPECT_EQ(index, 0);
    EXPECT_EQ(QFileGetFileSize(file), 10000);
    EXPECT_EQ(QFileGetCompressedSize(file), layout.members["m"].storedSize);
    EXPECT_EQ(QFileGetArchiveOffset(file), layout.members["m"].dataPosition);
    EXPECT_STREQ(QFileGetFileName(file), "m");
    EXPECT_EQ(QFileGetArchiveHandle(file), archive);
    // A member is read through its archive's stream, so both getters must return the same one.
    EXPECT_EQ(QFileGetStream(file), QFileGetArchiveStream(file));
    QFileCloseFile(file);
    // By block index, without a lookup.
    ASSERT_EQ(QFileOpenFileEx(archive, "", nullptr, 0, &file, &index, -1), 1);
    EXPECT_EQ(QFileGetFileSize(file), 10000);
    QFileCloseFile(file);
    // A record that was never opened must give neutral answers from the getters: -1 for position
    // and size, an empty name and offset 0.
    HQFILERecord empty;
    EXPECT_EQ(QFileGetFilePointer(&empty), -1);
    EXPECT_EQ(QFileGetFileSize(&empty), -1);
    EXPECT_STREQ(QFileGetFileName(&empty), "");
    EXPECT_EQ(QFileGetArchiveOffset(&empty), 0u);
    // Closing null counts as success, so cleanup code need not check first.
    EXPECT_TRUE(QFileCloseFile(nullptr));
}

}  // namespace
