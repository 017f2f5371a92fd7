/*
 * Compares the argument list with a scripted process and then with the test program's own
 * arguments.
 */
#include "core/system/get_arguments.h"

#include <gtest/gtest.h>

#include "support/process_fake.h"

namespace Zelvarn::System {
namespace {

TEST(GetArguments, EveryArgumentInOrderCutAt1023Bytes) {
    zvtest::FakeProcessSystem fake;
    // Covers an empty argument, a space, multi-byte UTF-8 and both sides of the limit: 1023 bytes
    // are kept whole, 1500 are cut to 1023.
    fake.arguments = {"/opt/setup/Setup.exe", "--mode=setup",         "",
                      "with space",           std::string(1023, 'a'), std::string(1500, 'b'),
                      "\xe4\xb8\xad"};
    ArgumentList list = GetArguments();
    ASSERT_EQ(list.Count(), fake.arguments.size());
    for (size_t i = 0; i < list.Count(); ++i) {
        std::string expected = fake.arguments[i].substr(0, kMaxArgumentBytes);
        EXPECT_EQ(list[i], expected) << i;
    }
    // Moving hands over the buffer as well as the pointers into it, so the texts must still read
    // correctly.
    ArgumentList moved = std::move(list);
    EXPECT_STREQ(moved[1], "--mode=setup") << "the texts live with the list";
}

TEST(GetArguments, OfTheRealProgram) {
    ArgumentList list = GetArguments();
    ASSERT_GE(list.Count(), 1u);
    EXPECT_NE(std::string(list[0]).find("core_system_test"), std::string::npos) << list[0];
}

}  // namespace
}  // namespace Zelvarn::System
