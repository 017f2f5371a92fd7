/*
 * Checks the stack tools against live stacks: a short call chain is captured and its addresses are
 * looked up by name, a real thread shows where the system starts it, and a local variable must lie
 * within the reported bounds. InnerCapture and OuterCapture are kept out of line so that each has
 * a frame of its own, and they pass their results through the global buffer and count.
 */
#include "debug/call_stack.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "core/process/capture_stack.h"

namespace Zelvarn::Debug {
namespace {

uintptr_t g_buffer[64];
uint32_t g_count = 0;
uintptr_t g_returnIntoOuter = 0;

__attribute__((noinline)) void InnerCapture(uint32_t capacity) {
    g_count = capacity;
    CaptureCallStack(g_buffer, &g_count);
    // Something left to do after the call keeps it from becoming a tail call, which would drop
    // this frame from the chain.
    asm volatile("");
}

__attribute__((noinline)) void OuterCapture(uint32_t capacity) {
    InnerCapture(capacity);
    g_returnIntoOuter = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    asm volatile("");
}

TEST(CaptureCallStack, ReturnAddressesOfTheChainWithinTheCapacity) {
    OuterCapture(64);
    ASSERT_GE(g_count, 3u);
    // The first is the return into InnerCapture, the second into OuterCapture.
    char first[512];
    // A return address points past its call and may already belong to the next function; one byte
    // back lies inside the call.
    DescribeAddress(first, sizeof first, g_buffer[0] - 1);
    EXPECT_NE(std::string(first).find("InnerCapture"), std::string::npos) << first;
    char second[512];
    DescribeAddress(second, sizeof second, g_buffer[1] - 1);
    EXPECT_NE(std::string(second).find("OuterCapture"), std::string::npos) << second;
    for (uint32_t i = 0; i < g_count; ++i) {
        char text[512];
        DescribeAddress(text, sizeof text, g_buffer[i] - 1);
        EXPECT_EQ(std::string(text).find("Debug::CaptureCallStack("), std::string::npos) << i;
    }

    // The marker sits at the first index past a capacity of 16, so a store beyond the limit would
    // overwrite it.
    g_buffer[16] = 0xABCD;
    OuterCapture(16);
    EXPECT_LE(g_count, 16u);
    EXPECT_EQ(g_buffer[16], 0xABCDu);
    OuterCapture(0);
    EXPECT_EQ(g_count, 0u);
}

TEST(DescribeAddress, ModuleAndSymbolOrUnknown) {
    char text[512];
    DescribeAddress(text, sizeof text, reinterpret_cast<uintptr_t>(&OuterCapture) + 2);
    EXPECT_EQ(std::string(text).rfind("zelvarn_debug_test ", 0), 0u) << text;
    EXPECT_NE(std::string(text).find("OuterCapture(unsigned int)"), std::string::npos) << text;
    DescribeAddress(text, sizeof text, 16);
    EXPECT_STREQ(text, "<unknown module> <unknown symbol>");
    DescribeAddress(nullptr, 0, 16);
}

void* RecordReturn(void* out) {
    *static_cast<uintptr_t*>(out) = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    return nullptr;
}

TEST(ThreadStarts, WalksStopWhereTheSystemStartsAThread) {
    EXPECT_FALSE(IsThreadStartFrame(0));
    CalibrateThreadStarts();
    uintptr_t start = 0;
    pthread_t thread;
    // The system's thread start code calls RecordReturn, so the return address seen there is one
    // that calibration must have recorded.
    ASSERT_EQ(pthread_create(&thread, nullptr, &RecordReturn, &start), 0);
    pthread_join(thread, nullptr);
    EXPECT_TRUE(IsThreadStartFrame(start));
    EXPECT_FALSE(IsThreadStartFrame(reinterpret_cast<uintptr_t>(&RecordReturn)));
}

TEST(GetStackBounds, TheCallersStack) {
    int local = 0;
    uintptr_t top = 0, bottom = 0;
    ASSERT_TRUE(GetStackBounds(nullptr, &top, &bottom));
    EXPECT_LT(bottom, reinterpret_cast<uintptr_t>(&local));
    EXPECT_GT(top, reinterpret_cast<uintptr_t>(&local));
    uintptr_t top2 = 0, bottom2 = 0;
    ASSERT_TRUE(GetStackBounds(&local, &top2, &bottom2));
    EXPECT_EQ(top, top2);
    // Code pages are not writable, so an address in them belongs to no stack.
    EXPECT_FALSE(GetStackBounds(reinterpret_cast<const void*>(&GetStackBounds), &top, &bottom));
}

}  // namespace
}  // namespace Zelvarn::Debug
