/*
 * Checks that the ways of separating words give the same result, and that values are cut, accepted
 * or refused at their limits.
 */
#include "command_line.h"

#include <gtest/gtest.h>

namespace agent {
namespace {

TEST(AgentCommandLine, WordsAloneOrNewlineSeparated) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--locale=zhCN\n--session=S1\n--switcherptr"},
          std::vector<std::string>{"--locale=zhCN", "--session=S1", "--switcherptr"},
          std::vector<std::string>{"--locale=zhCN\r\n\n--session=S1", "--switcherptr"}}) {
        CommandLine line;
        std::string error;
        ASSERT_TRUE(ParseCommandLine(arguments, &line, &error)) << error;
        EXPECT_EQ(line.locale, "zhCN");
        EXPECT_EQ(line.session, "S1");
        EXPECT_EQ(line.branch, "ptr");
        EXPECT_EQ(line.words.size(), 3u);
    }
}

TEST(AgentCommandLine, ValuesAndRefusals) {
    CommandLine line;
    std::string error;
    // Port 0 is a real value here, distinct from the default -1 that means no port was given.
    ASSERT_TRUE(ParseCommandLine({"--session=" + std::string(40, 's'), "--port=0"}, &line, &error));
    EXPECT_EQ(line.session, std::string(31, 's'));
    EXPECT_EQ(line.port, 0);
    // 65536 is one past the highest port, and "locale" without dashes must not pass as an option.
    for (const char* bad : {"--bogus", "--port=65536", "--port=-1", "--port=", "--scenario=", "locale"}) {
        CommandLine refused;
        EXPECT_FALSE(ParseCommandLine({bad}, &refused, &error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace agent
