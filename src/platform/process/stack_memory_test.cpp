/*
 * Checks that reads of this process's memory succeed on mapped bytes and fail without a crash on
 * unreadable ones, and that the stack bounds enclose a local variable.
 */
#include "platform/process/stack_memory.h"

#include <sys/mman.h>

#include <cstring>
#include <thread>

#include <gtest/gtest.h>

namespace {

TEST(StackMemory, ReadsWhatIsMappedAndRefusesWhatIsNot) {
    const char text[] = "stack bytes";
    char copy[sizeof text] = {};
    ASSERT_TRUE(
        platform::process::ReadOwnMemory(reinterpret_cast<uintptr_t>(text), copy, sizeof text));
    EXPECT_STREQ(copy, text);

    // The page is mapped but grants no access, so its address exists and still cannot be read.
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    EXPECT_FALSE(platform::process::ReadOwnMemory(reinterpret_cast<uintptr_t>(page), copy, 4));
    ::munmap(page, 4096);
    EXPECT_FALSE(platform::process::ReadOwnMemory(0, copy, 4));
}

TEST(StackMemory, BoundsHoldTheCallersLocals) {
    auto check = [] {
        int local = 0;
        uintptr_t low = 0, high = 0;
        ASSERT_TRUE(platform::process::CurrentThreadStackBounds(&low, &high));
        auto address = reinterpret_cast<uintptr_t>(&local);
        EXPECT_LE(low, address);
        EXPECT_LT(address, high);
    };
    check();
    // A second thread has its own stack, so bounds taken from the first one would fail here.
    std::thread(check).join();
}

}  // namespace
