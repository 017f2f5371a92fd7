/*
 * Captures standard error and compares it whole, so stray output from a null argument fails the
 * test as well.
 */
#include "core/util/print_to_stderr.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Zelvarn::Debug::PrintToStderr;
using Zelvarn::Debug::PrintToStderrF;

TEST(PrintToStderr, WritesTextAndFormattedLines) {
    testing::internal::CaptureStderr();
    // The %s must come out literally, because this function writes its text without formatting it.
    PrintToStderr("plain %s text\n");
    PrintToStderr(nullptr);
    PrintToStderrF("Leaked %s %08X {%s}\n", "StreamRecord", 0x1234u, "\"a.txt\"");
    PrintToStderrF(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "plain %s text\nLeaked StreamRecord 00001234 {\"a.txt\"}\n");
}

TEST(PrintToStderr, LongFormattedTextIsCutNotOverrun) {
    std::string path(1023, 'p');
    testing::internal::CaptureStderr();
    // With its 1023-character path the line still fits the 2048-byte buffer, so nothing is cut.
    PrintToStderrF("Leaked %s %08X {\"%s\"}\n", "StreamRecord", 0u, path.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Leaked StreamRecord 00000000 {\"" + path + "\"}\n");

    std::string huge(5000, 'h');
    testing::internal::CaptureStderr();
    PrintToStderrF("%s", huge.c_str());
    // The buffer's last byte holds the NUL, which leaves 2048 - 1 = 2047 characters.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), huge.substr(0, 2047));
}

}  // namespace
