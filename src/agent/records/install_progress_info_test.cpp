/*
 * Checks that a progress record takes all its members from JSON, reports a change only when a
 * value differs, and keeps the error from before the latest parse. The second test feeds one
 * record a chain of objects, so each step depends on the values left by the steps before it.
 */
#include "agent/records/install_progress_info.h"

#include <gtest/gtest.h>

#include "support/json_object_support.h"

namespace Agent {
namespace {

using zvtest::ParseJsonObject;

TEST(InstallProgressInfo, ReadsEveryMember) {
    InstallProgressInfo info;
    EXPECT_TRUE(InstallProgressInfo::Parse(ParseJsonObject(R"({
        "state": 1005, "error": 801, "error_details": {"path": "/g"}, "progress": 0.25,
        "playable_progress": 0.5, "time_playable": 10, "time_complete": 20,
        "download_rate": 30, "download_remaining": 6000000000, "error_message": "m",
        "thresholds": [0.1, 0.9], "paused": true, "update_applied": true,
        "critical_update": true, "size": 7000000000, "download_total": [1, 2],
        "download_current": [3], "update_total": [4], "update_current": [5, 6]})"),
                                           info));
    EXPECT_EQ(info.state, 1005u);
    EXPECT_EQ(info.error, 801u);
    EXPECT_EQ(info.errorDetails, (StringMap{{"path", "/g"}}));
    EXPECT_EQ(info.progress, 0.25);
    EXPECT_EQ(info.playableProgress, 0.5);
    EXPECT_EQ(info.timePlayable, 10u);
    EXPECT_EQ(info.timeComplete, 20u);
    EXPECT_EQ(info.downloadRate, 30u);
    // Above the 32-bit range, as is the size below, so a narrower read would fail here.
    EXPECT_EQ(info.downloadRemaining, 6000000000);
    EXPECT_EQ(info.errorMessage, "m");
    // Compared exactly, so the JSON reader must give the same doubles for 0.1 and 0.9 as the
    // compiler does.
    EXPECT_EQ(info.thresholds, (std::vector<double>{0.1, 0.9}));
    EXPECT_TRUE(info.paused);
    EXPECT_TRUE(info.updateApplied);
    EXPECT_TRUE(info.criticalUpdate);
    EXPECT_EQ(info.size, 7000000000);
    EXPECT_EQ(info.downloadTotal, (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(info.downloadCurrent, (std::vector<int64_t>{3}));
    EXPECT_EQ(info.updateTotal, (std::vector<int64_t>{4}));
    EXPECT_EQ(info.updateCurrent, (std::vector<int64_t>{5, 6}));
    // The record was new, so its error was still 0 when 801 came in.
    EXPECT_EQ(info.previousError, 0u);
}

TEST(InstallProgressInfo, ReportsChangesAndKeepsThePreviousError) {
    InstallProgressInfo info;
    const char* first = R"({"state": 1005, "error": 2101, "error_details": {"a": "1"}})";
    EXPECT_TRUE(InstallProgressInfo::Parse(ParseJsonObject(first), info));
    // Nothing differs, so no change is reported, yet 2101 is still copied to previousError.
    EXPECT_FALSE(InstallProgressInfo::Parse(ParseJsonObject(first), info));
    EXPECT_EQ(info.previousError, 2101u);
    // A different value under the same key of the map is enough to count as a change.
    EXPECT_TRUE(InstallProgressInfo::Parse(
        ParseJsonObject(R"({"state": 1005, "error": 2101, "error_details": {"a": "2"}})"), info));
    EXPECT_TRUE(InstallProgressInfo::Parse(ParseJsonObject(R"({"error": 0})"), info));
    // The parse that set error to 0 first moved 2101 here.
    EXPECT_EQ(info.previousError, 2101u);
    EXPECT_EQ(info.error, 0u);
    // Missing and mistyped members change nothing; the rest keeps its values.
    EXPECT_FALSE(InstallProgressInfo::Parse(
        ParseJsonObject(R"({"state": "x", "error_details": {"a": 1}, "thresholds": ["y"]})"), info));
    EXPECT_EQ(info.state, 1005u);
    // The refused map leaves the earlier one whole, with the "2" from the third parse, instead of
    // emptying it.
    EXPECT_EQ(info.errorDetails, (StringMap{{"a", "2"}}));
}

}  // namespace
}  // namespace Agent
