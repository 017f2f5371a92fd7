/*
 * Tests the numbered build search on two levels: ParseBuildNumber on bare names, and
 * FindNewestNumberedBuild on real folders in a scratch directory. The fixture mixes valid builds
 * with decoys, and its tests compare number, path and the mask left behind.
 */
#include "bootstrapper/numbered_build.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace Bootstrapper {
namespace {

// The number must end the name, and at most one word may stand before it, so Agent.x.y.5 gives -1.
// Missing digits count as build 0, not as a mismatch. 250 letters still fit the pattern, while 260
// dots outgrow it once they are quoted.
TEST(ParseBuildNumber, LiteralBaseOptionalWordAndDigits) {
    struct Case {
        std::string base;
        std::string name;
        int32_t number;
    } cases[] = {
        {"Agent", "Agent.2950", 2950},
        {"Agent", "Agent.beta.3010", 3010},
        {"Agent", "Agent.ptr.7", 7},
        {"Agent", "Agent.2950.old", -1},
        {"Agent", "Agent.", 0},
        {"Agent", "Agent.beta.", 0},
        {"Agent", "agent.100", -1},  // case-sensitive
        {"Agent", "Agent.x.y.5", -1},
        {"Agent", "Agent.(1)", -1},
        {"Agent", "Agent2950", -1},
        {"Agent", "Agent.2147483647", 2147483647},
        {"Agent", "Agent.2147483648", -1},
        {"Agent", "Agent.99999999999999999999", -1},
        // The base is taken literally, whatever characters it holds.
        {"Agent(1)", "Agent(1).5", 5},
        {"A.B", "AxB.5", -1},
        {"A.B", "A.B.5", 5},
        {"a+", "aa.3", -1},
        {"a+", "a+.3", 3},
        {"(", "(.4", 4},
        {"x\\E.*", "x\\E.*.6", 6},
        {"x\\E.*", "xyz.6", -1},
        {std::string(250, 'a'), std::string(250, 'a') + ".1", 1},
        {std::string(260, '.'), std::string(260, '.') + ".1",
         -1},  // the quoted pattern does not fit
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseBuildNumber(c.base, c.name), c.number) << c.base << " " << c.name;
}

class NumberedBuildTest : public ::testing::Test {
  protected:
    // The decoys 999, 998 and 997 are numbered above every real build. If one were wrongly
    // accepted, it would win the search and fail the test, where a low number would go unnoticed.
    void SetUp() override {
        zvtest::WriteFile(dir_ / "Agent.exe", "");
        for (const char* folder : {"Agent.100", "Agent.beta.200", "Agent.ptr.300"})
            zvtest::WriteFile(dir_ / folder / "Agent.exe", "x");
        zvtest::WriteFile(dir_ / "Agent.999" / "Other.exe", "no agent here");
        zvtest::WriteFile(dir_ / "Agent.998", "a file, not a folder");
        std::filesystem::create_directories(dir_ / "Agent.997" / "Agent.exe");  // not a file
        zvtest::WriteFile(dir_ / "Agent.(5)" / "Agent.exe", "x");
        zvtest::WriteFile(dir_ / "Agent.50" / "AGENT.EXE", "found without regard to case");
    }

    // Returns the whole record, not just the result, because the search may rewrite the mask.
    NumberedBuildSearch Search(int32_t mask) {
        NumberedBuildSearch search;
        search.channelMask = mask;
        FindNewestNumberedBuild((dir_ / "Agent.exe").string(), search);
        return search;
    }

    zvtest::TempDir dir_;
};

// With beta and retail combined (2 | 1 = 3) both 100 and 200 qualify and the higher wins. Mask 8
// fits no channel, so the first pass finds nothing, the mask becomes -1 and the second pass
// reaches 300. Mask 0 is treated as retail during the walk but is left at 0 in the record.
TEST_F(NumberedBuildTest, NewestBuildOfTheChannels) {
    struct Case {
        int32_t mask;
        int32_t best;
        const char* folder;
        int32_t maskAfter;
    } cases[] = {
        {kChannelRetail, 100, "Agent.100", kChannelRetail},
        {0, 100, "Agent.100", 0},  // no mask counts as retail
        {kChannelBeta, 200, "Agent.beta.200", kChannelBeta},
        {kChannelPtr, 300, "Agent.ptr.300", kChannelPtr},
        {kChannelBeta | kChannelRetail, 200, "Agent.beta.200", 3},
        {8, 300, "Agent.ptr.300", -1},  // nothing for the mask: every channel
        {-1, 300, "Agent.ptr.300", -1},
    };
    for (const Case& c : cases) {
        const NumberedBuildSearch search = Search(c.mask);
        EXPECT_EQ(search.baseName, "Agent");
        EXPECT_EQ(search.result.bestBuild, c.best) << c.mask;
        EXPECT_EQ(search.result.path, (dir_ / c.folder / "Agent.exe").string()) << c.mask;
        EXPECT_EQ(search.channelMask, c.maskAfter) << c.mask;
    }
}

// Agent.12 has a valid name but lacks Agent.exe, so both passes fail. The mask still ends at -1,
// which shows that the wider search was tried.
TEST_F(NumberedBuildTest, FolderWithoutBuildsFindsNone) {
    zvtest::TempDir empty;
    zvtest::WriteFile(empty / "Agent.exe", "");
    zvtest::WriteFile(empty / "Agent.12" / "Other.exe", "");
    NumberedBuildSearch search;
    search.channelMask = kChannelRetail;
    FindNewestNumberedBuild((empty / "Agent.exe").string(), search);
    EXPECT_EQ(search.result.bestBuild, -1);
    EXPECT_EQ(search.result.path, "");
    EXPECT_EQ(search.channelMask, -1);
}

// The path returned carries the spelling found on disk, AGENT.EXE, not the one built from the base
// name.
TEST(NumberedBuild, ExecutableNameWithoutRegardToCase) {
    zvtest::TempDir dir;
    zvtest::WriteFile(dir / "Agent.exe", "");
    zvtest::WriteFile(dir / "Agent.50" / "AGENT.EXE", "x");
    NumberedBuildSearch search;
    search.channelMask = kChannelRetail;
    FindNewestNumberedBuild((dir / "Agent.exe").string(), search);
    EXPECT_EQ(search.result.bestBuild, 50);
    EXPECT_EQ(search.result.path, (dir / "Agent.50" / "AGENT.EXE").string());
}

}  // namespace
}  // namespace Bootstrapper
