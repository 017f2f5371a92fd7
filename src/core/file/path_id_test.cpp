/*
 * Checks that spellings of one path share an id, that clearing does not restart the numbering, and
 * that paths without a full form get 0. The counter runs on for the whole process, so ids are
 * compared with each other or with 0, not with fixed numbers.
 */
#include "core/file/path_id.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"

namespace Zelvarn::File {
namespace {

TEST(GetPathId, OneIdForEverySpellingOfAPath) {
    zvtest::TempDir dir;
    const std::string base = dir.str();
    std::string backslashed = base + "\\Data\\Archive.TVK\\";
    // Turns the separators of the temp folder's own part too, so the whole path is in backslash
    // form.
    for (char& c : backslashed)
        if (c == '/') c = '\\';
    const uint32_t id = GetPathId((base + "/data/archive.tvk").c_str());
    ASSERT_NE(id, 0u);
    EXPECT_EQ(GetPathId((base + "/Data/Archive.TVK").c_str()), id);
    EXPECT_EQ(GetPathId(backslashed.c_str()), id);
    EXPECT_EQ(GetPathId((base + "/data/../data/./archive.tvk/").c_str()), id);

    char saved[1024];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(base.c_str()), 0);
    // EXPECT, not ASSERT: a mismatch must still reach the chdir back, as the working folder
    // belongs to the whole process.
    EXPECT_EQ(GetPathId("data/ARCHIVE.tvk"), id) << "relative to the working folder";
    ASSERT_EQ(chdir(saved), 0);

    EXPECT_NE(GetPathId((base + "/data/other").c_str()), id);
}

TEST(GetPathId, ClearingKeepsCounting) {
    const uint32_t a = GetPathId("/clear/a");
    const uint32_t b = GetPathId("/clear/b");
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, a);
    ClearPathIdCache();
    const uint32_t again = GetPathId("/clear/a");
    // b was the last id given before the clearing, so a larger one shows that the counter carried
    // on.
    EXPECT_GT(again, b) << "ids are not reused within a run";
    EXPECT_EQ(GetPathId("/CLEAR/A/"), again);
}

TEST(GetPathId, PathsWithoutAFullFormGetZero) {
    EXPECT_EQ(GetPathId(nullptr), 0u);
    std::string longPath = "/" + std::string(300, 'x');
    EXPECT_EQ(GetPathId(longPath.c_str()), 0u);
    // Two long paths with the same first 259 characters are not made one.
    EXPECT_EQ(GetPathId((longPath + "y").c_str()), 0u);
}

TEST(ToFullPath, ForwardSlashesOrEmpty) {
    EXPECT_EQ(ToFullPath("/a\\b/../c"), "/a/c");
    EXPECT_EQ(ToFullPath(("/" + std::string(300, 'x')).c_str()), "");
}

}  // namespace
}  // namespace Zelvarn::File
