/*
 * Tests folder removal on real temporary trees: links are not followed, a file or a null path is
 * refused, and one failed unlink does not stop the rest. The last test reaches removal through an
 * operation record instead of a direct call.
 */
#include "core/file/directories.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/file/file.h"
#include "support/file_fake.h"
#include "support/temp_dir.h"

namespace Zelvarn::File {
namespace {

namespace fs = std::filesystem;

TEST(DeleteDirectoryContents, RemovesTheTreeButNeverFollowsALink) {
    zvtest::TempDir dir, outside;
    zvtest::WriteFile(outside / "keep/precious", "p");
    zvtest::WriteFile(dir / "tree/a", "a");
    zvtest::WriteFile(dir / "tree/sub/b", "b");
    zvtest::WriteFile(dir / "tree/sub/deeper/c", "c");
    // One link to a folder and one to a file, at different depths, both lead outside the tree, so
    // following either would put keep/precious at risk.
    fs::create_directory_symlink(outside / "keep", dir / "tree/sub/link");
    fs::create_symlink(outside / "keep/precious", dir / "tree/filelink");

    EXPECT_TRUE(RemoveDirectoryTree((dir / "tree").c_str()));
    EXPECT_FALSE(fs::exists(dir / "tree"));
    EXPECT_EQ(zvtest::ReadFile(outside / "keep/precious"), "p");

    fs::create_directory_symlink(outside / "keep", dir / "toplink");
    EXPECT_FALSE(DeleteDirectoryContents((dir / "toplink").c_str()));
    // A trailing slash makes the system resolve a link to its target, so this spelling needs its
    // own check.
    EXPECT_FALSE(DeleteDirectoryContents((dir.str() + "/toplink/").c_str()));
    EXPECT_FALSE(RemoveDirectoryTree((dir / "toplink").c_str()));
    EXPECT_EQ(zvtest::ReadFile(outside / "keep/precious"), "p") << "a link is no folder to empty";
}

TEST(DeleteDirectoryContents, AFileIsNoFolder) {
    zvtest::TempDir dir;
    zvtest::WriteFile(dir / "f", "x");
    EXPECT_FALSE(DeleteDirectoryContents((dir / "f").c_str()));
    EXPECT_TRUE(fs::exists(dir / "f"));
    EXPECT_FALSE(DeleteDirectoryContents(nullptr));
}

TEST(DeleteDirectoryContents, GoesOnAfterAFailure) {
    zvtest::TempDir dir;
    zvtest::WriteFile(dir / "t/1", "");
    zvtest::WriteFile(dir / "t/2", "");
    zvtest::WriteFile(dir / "t/3", "");
    zvtest::FakeFileApi fake;
    // Only the second unlink fails. Directory order decides which file that hits, so the test
    // counts what is left and names no file.
    fake.Fail(zvtest::FakeFileApi::kUnlink, 2, EBUSY);
    EXPECT_FALSE(DeleteDirectoryContents((dir / "t").c_str()));
    int left = 0;
    for (auto& e : fs::directory_iterator(dir / "t")) (void)e, ++left;
    EXPECT_EQ(left, 1) << "the other two went";
}

TEST(RemoveDirectoryRecursive, EmptiesThenRemoves) {
    zvtest::TempDir dir;
    zvtest::WriteFile(dir / "t/sub/f", "x");
    // The record holds only a pointer, so the string needs a name that outlives the dispatch.
    const std::string path = (dir / "t").string();
    OpParams params{};
    params.opcode = kOpRemoveDirectory;
    params.path = path.c_str();
    params.recursive = true;
    EXPECT_TRUE(DispatchFromTop(&params));
    EXPECT_FALSE(fs::exists(dir / "t"));
}

}  // namespace
}  // namespace Zelvarn::File
