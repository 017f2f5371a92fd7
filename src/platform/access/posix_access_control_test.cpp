/*
 * Exercises the POSIX access control on real folders and files in a temporary directory. Each test
 * sets owner and mode as root, runs the calls either as kNobody through RunAs or as root with a
 * fake invoking user, then checks mode bits and ACLs from the root process. Together they cover
 * the owner path, the ACL path, the undoing of a grant, and the refusal of links.
 */
#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/access/access_control.h"
#include "support/identity_fake.h"
#include "support/run_as_support.h"
#include "support/temp_dir.h"

namespace {

using platform::access::PosixAccessControl;

constexpr uid_t kNobody = 65534;

// Uses lstat, so a link would report its own mode and not its target's. The mask drops the file
// type, leaving a value comparable with 0700 or 0755.
mode_t ModeOf(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
}

// True for entries beyond owner, group and others, and also for a default ACL on a folder, so a
// false after a reset covers both lists.
bool HasExtendedAcl(const std::filesystem::path& path) {
    return acl_extended_file_nofollow(path.c_str()) == 1;
}

class PosixAccessControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
        // The child must be able to reach what is inside.
        ASSERT_EQ(::chmod(dir_.str().c_str(), 0755), 0);
    }

    zvtest::TempDir dir_;
    PosixAccessControl control_;
};

TEST_F(PosixAccessControlTest, OwnerFolderWithNoRightsIsRepaired) {
    auto folder = dir_ / "owned";
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
    // An owner may change the mode even with no rights left, so the grant needs no ACL here: 0 |
    // 0700 gives 0700.
    ASSERT_EQ(::chmod(folder.c_str(), 0), 0);
    int result = zvtest::RunAs(kNobody, [&] {
        bool before = control_.HasFullAccess(folder);
        bool granted = control_.GrantFullControl(folder);
        bool after = control_.HasFullAccess(folder);
        return zvtest::AnswerBits({before, granted, after});
    });
    EXPECT_EQ(result, zvtest::AnswerBits({false, true, true}));
    EXPECT_EQ(ModeOf(folder), 0700u) << "the owner's bits only";
}

TEST_F(PosixAccessControlTest, SomeoneElsesFolderIsLeftAlone) {
    auto folder = dir_ / "roots";
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    int result = zvtest::RunAs(kNobody, [&] {
        bool before = control_.HasFullAccess(folder);
        bool granted = control_.GrantFullControl(folder);
        // Changing an ACL takes ownership or root's capability, and kNobody has neither. That
        // refusal is not ENOTSUP, so ResetAccess returns false without trying chmod.
        bool reset = control_.ResetAccess(folder);
        bool after = control_.HasFullAccess(folder);
        return zvtest::AnswerBits({before, granted, reset, after});
    });
    EXPECT_EQ(result, 0) << "every step refused";
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_FALSE(HasExtendedAcl(folder));
}

TEST_F(PosixAccessControlTest, ElevatedGrantGivesTheInvokingUserAnEntry) {
    auto folder = dir_ / "shared";
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    zvtest::FakeIdentity identity;
    // With effective uid 0 the grant goes to this uid. It does not own the folder, so the call
    // adds ACL entries and leaves the owner bits alone.
    identity.invokingUid = kNobody;
    ASSERT_TRUE(control_.GrantFullControl(folder));

    EXPECT_TRUE(HasExtendedAcl(folder));
    EXPECT_EQ(ModeOf(folder) & 07, 05u) << "others keep what they had";
    EXPECT_EQ(zvtest::RunAs(kNobody, [&] { return control_.HasFullAccess(folder) ? 0 : 1; }), 0);
    // What is created inside inherits the entry, and is never writable by others.
    zvtest::WriteFile(folder / "new.txt", "x");
    // The folder's new default ACL has rwx for kNobody. A file created with mode 0666 gets its
    // mask cut to rw, which is still full access for a plain file.
    EXPECT_EQ(
        zvtest::RunAs(kNobody, [&] { return control_.HasFullAccess(folder / "new.txt") ? 0 : 1; }),
        0);
    // The default ACL was built from 0755 with group and other write removed, so others have no
    // write bit to inherit.
    EXPECT_EQ(ModeOf(folder / "new.txt") & 02, 0u);

    // The mask now shows rwx in the group bits; a reset must not hand that to the group.
    EXPECT_EQ(ModeOf(folder) & 070, 070u);
    ASSERT_TRUE(control_.ResetAccess(folder));
    EXPECT_FALSE(HasExtendedAcl(folder));
    // The group's own entry is still r-x, giving 050; with 0700 for the owner and 05 for others
    // that makes 0755.
    EXPECT_EQ(ModeOf(folder), 0755u);
    // Others may still read and enter, but without the named entry kNobody cannot write, so full
    // access is gone.
    EXPECT_EQ(zvtest::RunAs(kNobody, [&] { return control_.HasFullAccess(folder) ? 0 : 1; }), 1);
}

TEST_F(PosixAccessControlTest, PlainFilesNeedNoExecuteBit) {
    auto file = dir_ / "data.bin";
    zvtest::WriteFile(file, "data");
    ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
    // The owner can read but not write. The grant adds read and write only, so 0400 becomes 0600
    // with no x bit.
    ASSERT_EQ(::chmod(file.c_str(), 0400), 0);
    int result = zvtest::RunAs(kNobody, [&] {
        bool before = control_.HasFullAccess(file);
        bool granted = control_.GrantFullControl(file);
        bool after = control_.HasFullAccess(file);
        return zvtest::AnswerBits({before, granted, after});
    });
    EXPECT_EQ(result, zvtest::AnswerBits({false, true, true}));
    EXPECT_EQ(ModeOf(file), 0600u);
}

TEST_F(PosixAccessControlTest, SymbolicLinksAreNeverFollowed) {
    auto target = dir_ / "target";
    std::filesystem::create_directory(target);
    ASSERT_EQ(::chown(target.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0), 0);
    std::filesystem::create_symlink(target, dir_ / "link");
    // Target and link both belong to kNobody, so ownership would not stop a change made through
    // the link; only the refusal to follow it keeps the target at 0.
    ASSERT_EQ(::lchown((dir_ / "link").c_str(), kNobody, kNobody), 0);
    int result = zvtest::RunAs(kNobody, [&] {
        return zvtest::AnswerBits(
            {control_.GrantFullControl(dir_ / "link"), control_.ResetAccess(dir_ / "link")});
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ModeOf(target), 0u);
    // This runs as root. The object is opened before the superuser shortcut that returns true, so
    // a missing path is still false.
    EXPECT_FALSE(control_.GrantFullControl(dir_ / "missing"));
}

// An elevated copy repairing a path of the user's must not be led by a link in a folder part
// of it to a file of root's: neither the user's entry nor a reset may land there.
TEST_F(PosixAccessControlTest, LinksInFolderPartsAreNeverFollowed) {
    const auto secret = dir_ / "secret";
    std::filesystem::create_directory(secret);
    zvtest::WriteFile(secret / "file", "root only");
    ASSERT_EQ(::chmod((secret / "file").c_str(), 0400), 0);
    const auto user = dir_ / "user";
    std::filesystem::create_directory(user);
    ASSERT_EQ(::chown(user.c_str(), kNobody, kNobody), 0);
    std::filesystem::create_directory_symlink(secret, user / "sub");
    zvtest::FakeIdentity identity;
    identity.invokingUid = kNobody;
    // These calls run as root, so file permissions would not stop them; the link in the middle of
    // the path has to.
    EXPECT_FALSE(control_.GrantFullControl(user / "sub" / "file"));
    EXPECT_FALSE(control_.ResetAccess(user / "sub" / "file"));
    EXPECT_FALSE(HasExtendedAcl(secret / "file"));
    EXPECT_EQ(ModeOf(secret / "file"), 0400u);
    // The counterpart: the same file by a path without links accepts the entry, which shows that
    // the refusals above came from the link.
    ASSERT_TRUE(control_.GrantFullControl(secret / "file")) << "the plain path still works";
    EXPECT_TRUE(HasExtendedAcl(secret / "file"));
}

}  // namespace
