/*
 * Runs the real implementation against files in a temporary folder and checks the promises other
 * code leans on: no replaced target on rename, links reported as links, and no mode change through
 * a link. The last test covers the switch between the real instance and a replacement.
 */
#include "platform/file/file_api.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>

#include "support/temp_dir.h"

namespace platform {
namespace {

TEST(PosixFileApi, RenameNeverReplacesAnExistingTarget) {
    zvtest::TempDir dir;
    zvtest::WriteFile(dir / "a", "from");
    zvtest::WriteFile(dir / "b", "kept");
    FileApi& api = PosixFileApi();
    EXPECT_EQ(api.RenameNoReplace((dir / "a").c_str(), (dir / "b").c_str()), -1);
    // Holds for both ways of renaming: renameat2 and the hard link fallback each report a taken
    // target as EEXIST.
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(zvtest::ReadFile(dir / "b"), "kept");
    EXPECT_EQ(api.RenameNoReplace((dir / "a").c_str(), (dir / "c").c_str()), 0);
    EXPECT_EQ(zvtest::ReadFile(dir / "c"), "from");
}

TEST(PosixFileApi, ListingReportsLinksToFoldersAsFiles) {
    zvtest::TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    zvtest::WriteFile(dir / "file", "x");
    std::filesystem::create_directory_symlink(dir / "sub", dir / "link");
    std::map<std::string, bool> seen;
    ASSERT_EQ(PosixFileApi().ListDirectory(dir.str().c_str(),
                                           [&](const char* name, bool isFolder) {
                                               seen[name] = isFolder;
                                               return true;
                                           }),
              0);
    // Comparing the whole map also proves that "." and ".." are left out.
    EXPECT_EQ(seen, (std::map<std::string, bool>{{"file", false}, {"link", false}, {"sub", true}}));
}

TEST(PosixFileApi, StatsWithAndWithoutFollowingLinks) {
    zvtest::TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    std::filesystem::create_directory_symlink(dir / "sub", dir / "link");
    FileStatus followed, own;
    ASSERT_EQ(PosixFileApi().StatPath((dir / "link").c_str(), true, &followed), 0);
    ASSERT_EQ(PosixFileApi().StatPath((dir / "link").c_str(), false, &own), 0);
    EXPECT_TRUE(S_ISDIR(followed.mode));
    EXPECT_TRUE(S_ISLNK(own.mode));
}

// A link anywhere on the way, not only at the end, would let the change land elsewhere.
TEST(PosixFileApi, SetModeFollowsNoLinkOnTheWay) {
    // The first path has a link as a folder, the second as the last component; both must fail. The
    // third passes because ".." is not a link.
    zvtest::TempDir dir;
    zvtest::WriteFile(dir / "real/file", "x");
    std::filesystem::permissions(dir / "real/file", std::filesystem::perms::owner_read);
    std::filesystem::create_directory_symlink(dir / "real", dir / "folder-link");
    std::filesystem::create_symlink(dir / "real/file", dir / "real/file-link");
    struct Case {
        std::string path;
        int result;
    } cases[] = {
        {(dir / "folder-link/file").string(), -1},
        {(dir / "real/file-link").string(), -1},
        {(dir / "real/../real/file").string(), 0},
    };
    for (const Case& c : cases) {
        // Start each case from 0400, so that a change that landed through a link shows up as 0600.
        std::filesystem::permissions(dir / "real/file", std::filesystem::perms::owner_read);
        EXPECT_EQ(PosixFileApi().SetMode(c.path.c_str(), 0600), c.result) << c.path;
        struct stat st;
        ASSERT_EQ(stat((dir / "real/file").c_str(), &st), 0);
        // The mask drops the file type bits and keeps the permissions with the setuid, setgid and
        // sticky bits.
        EXPECT_EQ(st.st_mode & 07777, c.result == 0 ? 0600u : 0400u) << c.path;
    }
}

TEST(Files, UsesTheInstalledReplacementUntilItIsRemoved) {
    EXPECT_EQ(&Files(), &PosixFileApi());
    // Just an address to compare; nothing may be called through it, so no other code may use
    // Files() until it is removed.
    FileApi* fake = reinterpret_cast<FileApi*>(0x1000);
    EXPECT_EQ(SetFileApiForTesting(fake), nullptr);
    EXPECT_EQ(&Files(), fake);
    // Passing null removes the replacement and hands it back.
    EXPECT_EQ(SetFileApiForTesting(nullptr), fake);
    EXPECT_EQ(&Files(), &PosixFileApi());
}

}  // namespace
}  // namespace platform
