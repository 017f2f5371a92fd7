/*
 * Pins the exact text of error codes and exceptions, then checks that the fields of the exception
 * family survive conversion, copying and catching by base reference.
 */
#include "bootstrapper/exceptions.h"

#include <gtest/gtest.h>

namespace Bootstrapper {
namespace {

TEST(ErrorCodeText, ServiceComponentAndEightHexDigits) {
    // The codes cover padding and sign: 11 is 0000000B, 2602 is 00000A2A, and -1 is printed
    // through its unsigned value as FFFFFFFF. The component "A" gets two blanks in front, which
    // keeps the width at 17.
    struct Case {
        const char* component;
        int32_t code;
        const char* text;
    } cases[] = {
        {"BTS", 11, "ZVNQHNBTS0000000B"}, {"AGT", 2602, "ZVNQHNAGT00000A2A"},
        {"BTS", 0, "ZVNQHNBTS00000000"},  {"BTS", -1, "ZVNQHNBTSFFFFFFFF"},
        {"A", 1, "ZVNQHN  A00000001"},    {"BTS", 1000, "ZVNQHNBTS000003E8"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatErrorCode(c.component, c.code), c.text) << c.code;
        EXPECT_EQ(FormatErrorCode(c.component, c.code).size(), 17u);
    }
    EXPECT_EQ(BootstrapperErrorCode(11), "ZVNQHNBTS0000000B");
    EXPECT_EQ(AgentErrorCode(2602), "ZVNQHNAGT00000A2A");
}

TEST(ExceptionText, AgentFormOnlyForAnAgentErrorWithItsCode) {
    EXPECT_EQ(ExceptionText(BootstrapperException(12, {})),
              "BootstrapperException(code=ZVNQHNBTS0000000C, details={})");
    EXPECT_EQ(ExceptionText(AgentException(2602, {{"filename", "a.exe"}})),
              "AgentException(code=ZVNQHNAGT00000A2A, details={filename=a.exe})");
    // An agent error without the agent's code reads as the setup code 1000.
    EXPECT_EQ(ExceptionText(AgentException(0, {})),
              "BootstrapperException(code=ZVNQHNBTS000003E8, details={})");
    // The details are given with "directory" first, but the map orders its keys, so "a" is printed
    // first.
    EXPECT_EQ(ExceptionText(BootstrapperException(15, {{"directory", "/d"}, {"a", "1"}})),
              "BootstrapperException(code=ZVNQHNBTS0000000F, details={a=1,directory=/d})");
}

TEST(Exceptions, FamilyFields) {
    const AgentException agent(805, {{"error_message", "x"}});
    EXPECT_EQ(agent.code, 1000);
    EXPECT_EQ(agent.agentCode, 805);
    EXPECT_FALSE(agent.showAsMessageBox);

    // The constructor takes the base class, so the agent's own type is lost here while its codes
    // and details are copied.
    const NativeException native(agent);
    EXPECT_TRUE(native.showAsMessageBox);
    EXPECT_EQ(native.code, 1000);
    EXPECT_EQ(native.agentCode, 805);
    EXPECT_EQ(native.details, agent.details);

    // Copy returns a plain BootstrapperException; the message box flag survives because it is a
    // field of the base class.
    const BootstrapperException copy = native.Copy();
    EXPECT_TRUE(copy.showAsMessageBox);
    EXPECT_EQ(copy.agentCode, 805);
    EXPECT_EQ(copy.details.at("error_message"), "x");

    // A handler for the base reference also receives the derived type, with the flag set by its
    // constructor.
    try {
        throw NativeException(BootstrapperException(16, {}));
    } catch (const BootstrapperException& caught) {
        EXPECT_EQ(caught.code, 16);
        EXPECT_TRUE(caught.showAsMessageBox);
    }
}

}  // namespace
}  // namespace Bootstrapper
