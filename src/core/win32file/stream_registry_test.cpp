/*
 * Checks the stream registry's answers and its leak lines by capturing standard error. The
 * registry is shared by the process, so the tests empty it with a shut-down, which also keeps
 * pointers to local records from outliving them.
 */
#include "core/win32file/stream_registry.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>

namespace Zelvarn::File {
namespace {

std::string LeakLine(StreamRecord* record, const char* path) {
    char line[256];
    snprintf(line, sizeof line, "Leaked Zelvarn::File::StreamRecord %08" PRIXPTR " {\"%s\"}\n",
             reinterpret_cast<uintptr_t>(record), path);
    return line;
}

TEST(StreamRegistry, ReportsEachStreamStillRegistered) {
    // Emptied before the capture starts, so streams left by earlier code cannot add lines to it.
    ShutdownStreamRegistry();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(ReportLeakedStreams());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "nothing open, nothing printed";

    char pathA[] = "/tmp/a.bin";
    char pathB[] = "/tmp/b";
    StreamRecord a{}, b{};
    a.path = pathA;
    b.path = pathB;
    EXPECT_TRUE(RegisterStream(&a));
    EXPECT_FALSE(RegisterStream(&a)) << "registered once";
    EXPECT_TRUE(RegisterStream(&b));
    EXPECT_TRUE(UnregisterStream(&b));
    EXPECT_FALSE(UnregisterStream(&b));

    testing::internal::CaptureStderr();
    EXPECT_FALSE(ReportLeakedStreams());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), LeakLine(&a, pathA));

    // Reporting removes nothing, so the shut-down prints the same line again.
    testing::internal::CaptureStderr();
    ShutdownStreamRegistry();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), LeakLine(&a, pathA));
    EXPECT_TRUE(ReportLeakedStreams()) << "the registry is gone after its shut-down";
}

TEST(StreamRegistry, CutsLongPathsInTheReport) {
    // 2,000 characters exceed the report's path buffer: the opening quote and 1,022 letters fill
    // it, and the closing quote is lost.
    std::string path(2000, 'p');
    StreamRecord record{};
    record.path = path.data();
    RegisterStream(&record);
    testing::internal::CaptureStderr();
    ShutdownStreamRegistry();
    std::string out = testing::internal::GetCapturedStderr();
    // The quoted path is cut to 1,023 characters, quotes included.
    EXPECT_NE(out.find("{\"" + std::string(1022, 'p') + "}\n"), std::string::npos);
}

}  // namespace
}  // namespace Zelvarn::File
