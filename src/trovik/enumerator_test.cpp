/*
 * Builds small archives and a folder tree, then compares complete enumerations, as pairs of result
 * code and name, with the expected order. A shared helper opens, drains and closes an enumerator,
 * so most cases are one line of flags and names. The remaining tests call Next directly to check
 * buffer sizes, or check what a failed open leaves behind.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/trovik_test_support.h"
#include "trovik/archive_handles.h"
#include "trovik/enumerator.h"

namespace {

using namespace Zelvarn::Trovik;
using zvtest::ErrorWatch;
using zvtest::TvkBuilder;
using zvtest::TvkMember;

class Enumerators : public zvtest::TrovikTest {
  protected:
    // Every (result, name) until the end.
    static std::vector<std::pair<int, std::string>> All(ArchiveHandle archive, const char* path,
                                                        uint32_t flags) {
        std::vector<std::pair<int, std::string>> out;
        Enumerator* enumerator = nullptr;
        // A failed open becomes the single pair (-1, ""), so it can't be mistaken for an empty
        // enumeration.
        if (!QFileOpenArchiveEnumerator(archive, path, flags, &enumerator)) return {{-1, ""}};
        char name[kEnumeratorPathSize];
        for (int result; (result = enumerator->Next(name, sizeof name)) != kEnumEnd;) {
            out.emplace_back(result, name);
            // The cap of about a hundred entries ends the loop even if an enumerator never reaches
            // kEnumEnd.
            if (result == kEnumNameTooLong || out.size() > 100) break;
        }
        QFileCloseArchiveEnumerator(enumerator);
        return out;
    }
    using Names = std::vector<std::pair<int, std::string>>;
};

TEST_F(Enumerators, FilesAndFoldersBelowABasePath) {
    // Stored names may use either separator; the answers are the same.
    for (const char* separator : {"\\", "/"}) {
        SCOPED_TRACE(separator);
        const std::string s = separator;
        const ArchiveHandle archive = OpenBytes(TvkBuilder()
                                                    .AddPlain("Halvane" + s + "a.dll", "a")
                                                    .AddPlain("Halvane" + s + "x" + s + "b.dll", "b")
                                                    .AddPlain("Other" + s + "c.dll", "c")
                                                    .Build());
        // 0x7 is recursive, files and folders. The folder "x" has no entry of its own; it is
        // derived from "x\b.dll" and so comes just before it.
        EXPECT_EQ(All(archive, "Halvane", 0x7), (Names{{2, "a.dll"}, {3, "x"}, {2, "x\\b.dll"}}));
        // Without the recursive bit, "x\b.dll" still brings up its folder but is not listed
        // itself.
        EXPECT_EQ(All(archive, "Halvane", 0x6), (Names{{2, "a.dll"}, {3, "x"}}));
        // The base path matches despite its different case, and its '/' serves as the trailing
        // separator.
        EXPECT_EQ(All(archive, "halvane/", 0x3), (Names{{2, "a.dll"}, {2, "x\\b.dll"}}));
        EXPECT_EQ(All(archive, "Halvane", 0x4), (Names{{3, "x"}}));
        // From the top, folders of the first level are reported as well.
        EXPECT_EQ(All(archive, "", 0x4), (Names{{3, "Halvane"}, {3, "Other"}}));
        // Adding recursion to the folder flag brings up "Halvane\x", derived from the same member
        // as before.
        EXPECT_EQ(All(archive, "", 0x5),
                  (Names{{3, "Halvane"}, {3, "Halvane\\x"}, {3, "Other"}}));
        // A view enumerates below its own folder.
        ArchiveHandle view = 0;
        ASSERT_TRUE(QFileOpenArchiveView(archive, "Halvane", 0, &view));
        Track(view);
        EXPECT_EQ(All(view, "", 0x7), (Names{{2, "a.dll"}, {3, "x"}, {2, "x\\b.dll"}}));
    }
}

TEST_F(Enumerators, BufferSizeAndFlags) {
    const ArchiveHandle archive = OpenBytes(TvkBuilder().AddPlain("dir\\name.txt", "n").Build());
    Enumerator* enumerator = nullptr;
    ASSERT_TRUE(QFileOpenArchiveEnumerator(archive, "dir", 0x2, &enumerator));
    char name[16];
    EXPECT_EQ(enumerator->Next(name, 8), kEnumNameTooLong);  // "name.txt" is 8 long
    // The buffer is large enough now, but a name that was too long has already ended the
    // enumeration.
    EXPECT_EQ(enumerator->Next(name, sizeof name), kEnumEnd);
    QFileCloseArchiveEnumerator(enumerator);
    ASSERT_TRUE(QFileOpenArchiveEnumerator(archive, "dir", 0x2, &enumerator));
    // Nine bytes hold the eight characters and the terminator, the smallest size that works.
    EXPECT_EQ(enumerator->Next(name, 9), kEnumFile);
    EXPECT_STREQ(name, "name.txt");
    QFileCloseArchiveEnumerator(enumerator);

    ErrorWatch watch;
    EXPECT_FALSE(QFileOpenArchiveEnumerator(archive, "dir", 0x1, &enumerator));
    // The pointer still held the closed enumerator's address, so this shows that a refused open
    // sets it to null.
    EXPECT_EQ(enumerator, nullptr);
    EXPECT_TRUE(watch.Has(87, "QFileOpenArchiveEnumerator- QFILE_ERROR_INVALID_PARAMETER"));
    EXPECT_TRUE(QFileCloseArchiveEnumerator(nullptr));
}

TEST_F(Enumerators, BlockOrderAndMarkedMembers) {
    TvkMember marker;
    marker.name = "b";
    marker.kind = TvkMember::kDeleteMarker;
    const ArchiveHandle archive =
        OpenBytes(TvkBuilder().AddPlain("c", "c").AddPlain("a", "a").Add(marker).Build());
    // Members were added as c, a, b, while the plain walk answers in name order and leaves the
    // marker out.
    EXPECT_EQ(All(archive, "", 0x2), (Names{{2, "a"}, {2, "c"}}));
    // 0xA is files plus marked members: "b" now appears with its own result code.
    EXPECT_EQ(All(archive, "", 0xA), (Names{{2, "a"}, {4, "b"}, {2, "c"}}));
    // 0x12 is files in block order, which here is the order in which the members were added.
    EXPECT_EQ(All(archive, "", 0x12), (Names{{2, "c"}, {2, "a"}}));
    EXPECT_EQ(All(archive, "", 0x1A), (Names{{2, "c"}, {2, "a"}, {4, "b"}}));
}

// Without a complete name list there is nothing to enumerate.
TEST_F(Enumerators, IncompleteListfileFailsTheOpen) {
    TvkMember hidden;
    hidden.name = "hidden";
    hidden.data = "h";
    // Leaves this member out of the list file, so the archive holds a name the list can't supply.
    hidden.listed = false;
    const ArchiveHandle archive = OpenBytes(TvkBuilder().AddPlain("a", "a").Add(hidden).Build());
    Enumerator* enumerator = nullptr;
    EXPECT_FALSE(QFileOpenArchiveEnumerator(archive, "", 0x2, &enumerator));
    // The enumerator discarded by the failed open must have given back its use of the name table.
    EXPECT_EQ(GetArchivePtr(archive, false)->nameTableUses, 0);
}

TEST_F(Enumerators, FoldersOnDisk) {
    const std::filesystem::path root = temp_ / "disk";
    std::filesystem::create_directories(root / "x" / "y");
    zvtest::WriteFile(root / "a.txt", "a");
    zvtest::WriteFile(root / "x" / "b.txt", "b");
    zvtest::WriteFile(root / "x" / "y" / "c.txt", "c");
    ArchiveHandle folder = 0;
    ASSERT_TRUE(QFileOpenArchive(root.c_str(), 0, 0, &folder));
    Track(folder);
    // Each folder comes just before its own contents, and its files before its subfolders.
    EXPECT_EQ(All(folder, "", 0x7),
              (Names{{2, "a.txt"}, {3, "x"}, {2, "x\\b.txt"}, {3, "x\\y"}, {2, "x\\y\\c.txt"}}));
    // Without recursion "x" is reported but not scanned, so nothing below it appears.
    EXPECT_EQ(All(folder, "", 0x6), (Names{{2, "a.txt"}, {3, "x"}}));
    // Names are relative to "x", and "y" itself is missing because 0x3 doesn't ask for folders.
    EXPECT_EQ(All(folder, "x", 0x3), (Names{{2, "b.txt"}, {2, "y\\c.txt"}}));
    // Begin fails when the base path is not a directory, and that fails the open.
    EXPECT_EQ(All(folder, "missing", 0x2), (Names{{-1, ""}}));
}

}  // namespace
