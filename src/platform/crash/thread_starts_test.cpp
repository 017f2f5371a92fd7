/*
 * Calibrates three times: the two kinds of thread must give distinct, nonzero addresses, the first
 * address must repeat in a second run, and a max of 1 must cap the count.
 */
#include "platform/crash/thread_starts.h"

#include <gtest/gtest.h>

namespace platform::crash {
namespace {

TEST(CalibrateThreadStartAddresses, OneCodeAddressPerKindOfThread) {
    uintptr_t addresses[4] = {};
    ASSERT_EQ(CalibrateThreadStartAddresses(addresses, 4), 2u);
    EXPECT_NE(addresses[0], 0u);
    EXPECT_NE(addresses[1], 0u);
    EXPECT_NE(addresses[0], addresses[1]);
    uintptr_t again[2] = {};
    ASSERT_EQ(CalibrateThreadStartAddresses(again, 2), 2u);
    EXPECT_EQ(again[0], addresses[0]);
    EXPECT_EQ(CalibrateThreadStartAddresses(again, 1), 1u);
}

}  // namespace
}  // namespace platform::crash
