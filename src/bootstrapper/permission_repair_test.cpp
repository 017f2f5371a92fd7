#include "bootstrapper/permission_repair.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/run_as_support.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = 65534;
constexpr uid_t kOtherUser = 65533;

// Root passes every access check, so the walk runs in a child as an unprivileged user who
// owns the fixture; the parent then reads what changed.
class PermissionRepairTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to give the fixture to two other users";
        fs::permissions(dir_.path(), fs::perms(0755));
        root_ = dir_ / "data";
        fs::create_directories(root_);
    }

    // A folder or file owned by the user (or another), with its mode.
    void Folder(const std::string& name, unsigned mode, uid_t owner = kUser) {
        fs::create_directories(root_ / name);
        Own(root_ / name, mode, owner);
    }
    void File(const std::string& name, unsigned mode, uid_t owner = kUser) {
        std::ofstream(root_ / name) << name;
        Own(root_ / name, mode, owner);
    }
    static void Own(const fs::path& path, unsigned mode, uid_t owner) {
        ASSERT_EQ(lchown(path.c_str(), owner, owner), 0) << path;
        ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
    }
    unsigned Mode(const std::string& name) const {
        struct stat st {};
        if (lstat((root_ / name).c_str(), &st) != 0) return 0;
        return st.st_mode & 07777;
    }
    bool HasAcl(const std::string& name) const {
        return getxattr((root_ / name).c_str(), "system.posix_acl_access", nullptr, 0) > 0;
    }

    // The walk's answer as the user, or -1 when the child failed.
    int Walk(int32_t depth, bool force, Bootstrapper::RepairSkipFilter filter = nullptr,
             const std::string& start = {}) {
        std::string path = start.empty() ? root_.string() : (root_ / start).string();
        return zvtest::RunAs(kUser, [&] {
            return Bootstrapper::RepairPermissionsBelow(filter, depth, path, force) ? 1 : 0;
        });
    }

    zvtest::TempDir dir_;
    fs::path root_;
};

TEST_F(PermissionRepairTest, DepthRulesAndReadOnlyFiles) {
    Folder("", 0755);
    Folder("a", 0755);
    Folder("a/b", 0755);
    Folder("a/b/deep", 0500);  // three levels down: not visited at depth 2
    File("a/b/deep.txt", 0444);
    File("a/ro.txt", 0444);  // full access for the owner would need w: repaired
    Folder("x", 0500);       // repaired at depth 1, so everything below is visited
    Folder("x/y", 0500);
    Folder("x/y/z", 0500);
    File("x/y/z/ro.txt", 0444);

    EXPECT_EQ(Walk(2, false), 1);
    EXPECT_EQ(Mode("a/b/deep"), 0500u);
    EXPECT_EQ(Mode("a/b/deep.txt"), 0444u);
    EXPECT_EQ(Mode("a/ro.txt"), 0644u);
    EXPECT_EQ(Mode("x"), 0700u);
    EXPECT_EQ(Mode("x/y/z"), 0700u);
    EXPECT_EQ(Mode("x/y/z/ro.txt"), 0644u);
    EXPECT_EQ(Mode("a"), 0755u) << "nothing widened beyond the user";

    // Unlimited depth reaches the rest.
    EXPECT_EQ(Walk(-1, false), 1);
    EXPECT_EQ(Mode("a/b/deep"), 0700u);
    EXPECT_EQ(Mode("a/b/deep.txt"), 0644u);
}

TEST_F(PermissionRepairTest, ReadOnlyIsClearedEvenWithFullAccess) {
    Folder("", 0755, 0);
    File("ro.dat", 0444, 0);
    // The superuser has full access to the file, yet the owner's write bit is clear.
    EXPECT_TRUE(Bootstrapper::RepairPermissionsBelow(nullptr, -1, root_.string(), false));
    EXPECT_EQ(Mode("ro.dat"), 0644u);
    EXPECT_EQ(Mode(""), 0755u);
    Own(root_, 0755, kUser);
    // A file given as the start.
    File("single.dat", 0400);
    EXPECT_EQ(Walk(0, false, nullptr, "single.dat"), 1);
    EXPECT_EQ(Mode("single.dat"), 0600u);
}

TEST_F(PermissionRepairTest, SkipFilter) {
    Folder("", 0755);
    File("run.log", 0444);
    File("RUN.LOG", 0444);
    File("x.DS_Store", 0444);
    File("parts.lock", 0444);
    File("data.bin", 0444);

    Bootstrapper::SetStorageActiveCheck([] { return true; });
    EXPECT_EQ(Walk(-1, true), 1);
    Bootstrapper::SetStorageActiveCheck(nullptr);
    EXPECT_EQ(Mode("run.log"), 0444u);
    EXPECT_EQ(Mode("RUN.LOG"), 0444u);
    EXPECT_EQ(Mode("x.DS_Store"), 0444u);
    EXPECT_EQ(Mode("parts.lock"), 0444u) << "the storage layer's lock files are its own";
    EXPECT_EQ(Mode("data.bin"), 0644u);

    EXPECT_EQ(Walk(-1, false), 1);
    EXPECT_EQ(Mode("parts.lock"), 0644u) << "without the storage layer a lock file is data";
    EXPECT_EQ(Mode("run.log"), 0444u);

    // A filter of the caller's replaces the default one.
    EXPECT_EQ(Walk(-1, false, [](std::string_view name) { return name == "data.bin"; }), 1);
    EXPECT_EQ(Mode("run.log"), 0644u);
}

TEST_F(PermissionRepairTest, LinksAreNeverFollowedAndOtherUsersFilesStay) {
    Folder("", 0755);
    fs::path outside = dir_ / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "target.txt") << "t";
    Own(outside, 0500, kUser);
    Own(outside / "target.txt", 0444, kUser);
    fs::create_symlink(outside / "target.txt", root_ / "file-link");
    fs::create_symlink(outside, root_ / "folder-link");
    fs::create_symlink(root_, root_ / "loop");
    ASSERT_EQ(lchown((root_ / "loop").c_str(), kUser, kUser), 0);

    EXPECT_EQ(Walk(-1, true), 1);
    struct stat st {};
    ASSERT_EQ(stat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0500u);
    ASSERT_EQ(stat((outside / "target.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);

    File("theirs.txt", 0444, kOtherUser);
    Folder("theirs", 0700, kOtherUser);
    EXPECT_EQ(Walk(-1, false), 0) << "what could not be repaired makes the walk fail";
    EXPECT_EQ(Mode("theirs.txt"), 0444u);
    EXPECT_EQ(Mode("theirs"), 0700u);
    EXPECT_FALSE(HasAcl("theirs.txt"));
    EXPECT_FALSE(HasAcl("theirs"));
}

TEST_F(PermissionRepairTest, PathsThatDoNotFitFail) {
    Folder("", 0755);
    // Folders nested past the walk's path size; the ones that fit are still repaired.
    std::string name;
    while ((root_ / name).string().size() < Bootstrapper::kRepairPathSize + 40) {
        name += (name.empty() ? "" : "/") + std::string(60, 'd');
        Folder(name, 0500);
    }
    EXPECT_EQ(Walk(-1, false), 0);
    EXPECT_EQ(Mode(std::string(60, 'd')), 0700u);
    EXPECT_EQ(Mode(name), 0500u);
}

}  // namespace
