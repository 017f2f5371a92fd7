/*
 * Tests the repair sequence in two ways. A fake control with scripted answers records the order of
 * calls, and real folders are then repaired by a process acting as an unprivileged user, which
 * needs root to set up.
 */
#include "core/registry/access_repair.h"

#include <acl/libacl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/access_fake.h"
#include "support/run_as_support.h"
#include "support/temp_dir.h"

namespace {

constexpr uid_t kNobody = 65534;

TEST(EnsureAccess, ClimbsTheLadderUntilAStepWorks) {
    struct Case {
        // Scripted answers for the grant and check calls. In the third case the first grant
        // succeeds but its check says no, so a reset and a second round follow; in the last two no
        // grant succeeds, so the only check comes after the second reset.
        std::vector<bool> grants, checks;
        bool result;
        std::vector<std::string> calls;
    } cases[] = {
        {{true}, {true}, true, {"grant", "check"}},
        {{false, true}, {true}, true, {"grant", "reset", "grant", "check"}},
        {{true, true}, {false, true}, true, {"grant", "check", "reset", "grant", "check"}},
        {{false}, {true}, true, {"grant", "reset", "grant", "reset", "check"}},
        {{false}, {false}, false, {"grant", "reset", "grant", "reset", "check"}},
    };
    for (const Case& c : cases) {
        // A new fake per case keeps the recorded calls of one case out of the next.
        zvtest::FakeAccessControl control;
        control.grantAnswers = c.grants;
        control.checkAnswers = c.checks;
        control.resetAnswers = {true};
        EXPECT_EQ(EnsureAccess("/data/Halvane"), c.result);
        EXPECT_EQ(control.calls, c.calls);
    }
    zvtest::FakeAccessControl control;
    EXPECT_FALSE(EnsureAccess(nullptr));
    EXPECT_FALSE(HasFullAccess(""));
    // Null and empty paths are answered before the control is asked, so nothing is recorded.
    EXPECT_TRUE(control.calls.empty());
}

class EnsureAccessAsUser : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
        // The other user needs search permission on the parent to reach the folders below it.
        ASSERT_EQ(::chmod(dir_.str().c_str(), 0755), 0);
    }
    static mode_t ModeOf(const std::filesystem::path& path) {
        struct stat status {};
        ::lstat(path.c_str(), &status);
        // Drops the file type bits, so the result compares directly with a mode such as 0700.
        return status.st_mode & 07777;
    }
    zvtest::TempDir dir_;
};

TEST_F(EnsureAccessAsUser, RepairsAFolderTheUserOwns) {
    auto folder = dir_ / "owned";
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
    // Mode 0 shuts out the owner too, but an owner may still change the mode, which makes the
    // repair possible.
    ASSERT_EQ(::chmod(folder.c_str(), 0), 0);
    int result = zvtest::RunAs(kNobody, [&] {
        // Braced lists are evaluated left to right, so this checks, repairs and checks again in
        // that order.
        return zvtest::AnswerBits({HasFullAccess(folder.c_str()), EnsureAccess(folder.c_str()),
                                   HasFullAccess(folder.c_str())});
    });
    EXPECT_EQ(result, zvtest::AnswerBits({false, true, true}));
    EXPECT_EQ(ModeOf(folder), 0700u);
}

TEST_F(EnsureAccessAsUser, LeavesSomeoneElsesFolderAloneAndAnswersFalse) {
    auto folder = dir_ / "roots";
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    int result = zvtest::RunAs(kNobody, [&] {
        return zvtest::AnswerBits({EnsureAccess(folder.c_str()), HasFullAccess(folder.c_str())});
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ModeOf(folder), 0700u);
    // Zero means that the folder has no entries beyond owner, group and other, so the failed
    // attempt left no named grant behind.
    EXPECT_EQ(acl_extended_file_nofollow(folder.c_str()), 0);
}

}  // namespace
