/*
 * Drives the version check and the administrator check through scripted process and identity
 * fakes.
 */
#include "core/system/is_newer_than_windows_xp.h"

#include <gtest/gtest.h>

#include "core/system/is_user_admin.h"
#include "support/identity_fake.h"
#include "support/process_fake.h"

namespace Zelvarn::System {
namespace {

TEST(IsNewerThanWindowsXP, AboveFivePointOne) {
    zvtest::FakeProcessSystem fake;
    struct Case {
        uint32_t major, minor;
        bool newer;
    } cases[] = {{5, 0, false}, {5, 1, false}, {5, 2, true}, {6, 0, true},
                 {6, 3, true},  {10, 0, true}, {4, 9, false}};
    // The pairs surround the boundary: 5.1 itself is not newer and 5.2 is. 4.9 shows that a high
    // minor does not lift a lower major, and 6.0 that a low minor does not hold back a higher one.
    for (const Case& c : cases) {
        fake.version = {c.major, c.minor, 0};
        EXPECT_EQ(IsNewerThanWindowsXP(), c.newer) << c.major << "." << c.minor;
    }
}

TEST(IsUserAdmin, TheSuperuserOnly) {
    zvtest::FakeIdentity identity;
    identity.euid = 0;
    EXPECT_TRUE(IsUserAdmin());
    identity.euid = 1000;
    EXPECT_FALSE(IsUserAdmin());
}

}  // namespace
}  // namespace Zelvarn::System
