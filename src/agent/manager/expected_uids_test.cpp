/*
 * Checks that the notification fires once, whichever of the list and the reports comes first.
 */
#include "agent/manager/expected_uids.h"

#include <gtest/gtest.h>

namespace {

TEST(ExpectedUids, TheLauncherAndTheClientAreNeverWaitedFor) {
    Agent::ExpectedUids uids;
    EXPECT_FALSE(uids.NotifyIfAllReported());  // nothing expected yet
    // Both uids are filtered out, so the map stays empty and a check over no entries succeeds at
    // once.
    uids.Expect({"halvane", "Client"});
    EXPECT_TRUE(uids.NotifyIfAllReported());
    EXPECT_FALSE(uids.NotifyIfAllReported());  // once
    EXPECT_FALSE(uids.MarkReported("kvcn"));
}

TEST(ExpectedUids, TheNotificationComesWithTheLastListedGameOnce) {
    Agent::ExpectedUids uids;
    EXPECT_FALSE(uids.MarkReported("kvcn"));  // before the list: kept, nobody told
    uids.Expect({"KVCN", "zhx", "halvane"});
    uids.Expect({"other"});  // only the first list counts
    EXPECT_FALSE(uids.NotifyIfAllReported());
    EXPECT_FALSE(uids.MarkReported("halvane"));
    // An unlisted uid is stored as already reported, so it cannot complete the list while zhx is
    // missing.
    EXPECT_FALSE(uids.MarkReported("unlisted"));
    EXPECT_TRUE(uids.MarkReported("ZHX"));
    EXPECT_FALSE(uids.MarkReported("zhx"));
    EXPECT_FALSE(uids.NotifyIfAllReported());
}

}  // namespace
