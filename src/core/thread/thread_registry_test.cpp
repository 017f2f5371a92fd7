/*
 * Checks the exact text of the leak report, its cut at 1023 characters and the restart from empty
 * after a shut-down. The cases share the one process-wide registry, so each expects it empty at
 * its start and leaves it empty at its end. Standard error is captured around each report.
 */
#include "core/thread/thread_registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>

namespace {

using namespace Zelvarn::Thread;
using ::testing::HasSubstr;

// Mirrors the report's address format: upper-case hex, padded with zeros to at least eight digits.
std::string Hex(const void* pointer) {
    char text[32];
    std::snprintf(text, sizeof text, "%08" PRIXPTR, reinterpret_cast<uintptr_t>(pointer));
    return text;
}

void* Body(void*) {
    return nullptr;
}

TEST(ThreadRegistry, EmptyRegistryReportsNothing) {
    testing::internal::CaptureStderr();
    EXPECT_TRUE(ReportLeakedThreads());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ThreadRegistry, EachRegisteredRecordGetsOneLine) {
    int parameter = 0;
    ThreadRecord* record = NewRecord(Body, &parameter, "Bootstrapper");
    ASSERT_NE(record, nullptr);
    // No thread is started for this record, so the id is set by hand to give the report a known
    // number; the handle prints as zero.
    record->threadId.store(4242);
    ASSERT_TRUE(RegisterThreadRecord(record));
    EXPECT_FALSE(RegisterThreadRecord(record)) << "already there";

    testing::internal::CaptureStderr();
    EXPECT_FALSE(ReportLeakedThreads());
    const std::string expected =
        "Leaked Zelvarn::Thread::ThreadRecord " + Hex(record) +
        " {threadHandle=00000000, threadId=4242, threadFunc=" + Hex(reinterpret_cast<void*>(Body)) +
        ", threadParam=" + Hex(&parameter) + ", name=\"Bootstrapper\"}\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);

    // A long name is cut with the rest of the braces' text at 1023 characters.
    ThreadRecord* longName = NewRecord(Body, nullptr, std::string(2000, 'n').c_str());
    ASSERT_TRUE(RegisterThreadRecord(longName));
    // With the first record gone the next report has a single line, so the first '{' and the last
    // '}' belong to the same record.
    ASSERT_TRUE(UnregisterThreadRecord(record));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ReportLeakedThreads());
    const std::string line = testing::internal::GetCapturedStderr();
    const size_t open = line.find('{');
    const size_t close = line.rfind('}');
    ASSERT_NE(open, std::string::npos);
    EXPECT_EQ(close - open - 1, 1023u);
    EXPECT_THAT(line, HasSubstr(", name=\"nnnn"));

    // The shut-down runs the report and then starts over empty.
    testing::internal::CaptureStderr();
    ShutdownThreadRegistry();
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Leaked "));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(ReportLeakedThreads());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The registry made after the shut-down does not know this record, so there is nothing to
    // erase.
    EXPECT_FALSE(UnregisterThreadRecord(longName));

    // The registry never owned the records. Setting the count to one makes the Release below give
    // up the last reference.
    record->refCount.store(1);
    Release(record);
    longName->refCount.store(1);
    Release(longName);
}

}  // namespace
