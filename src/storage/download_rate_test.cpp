#include <gtest/gtest.h>

#include "core/time/time.h"
#include "storage/download_rate.h"
#include "support/clock_fake.h"

namespace Zelvarn::Streaming {
namespace {

TEST(DownloadRate, BytesPerSecondOverTheStoredSamples) {
    zvtest::FakeClock clock;
    clock.counterAvailable = false;
    Time::Shutdown();
    auto at = [&](uint32_t ms) { clock.tick = ms; };
    at(1000);
    ResetDownloadRate();
    EXPECT_EQ(GetDownloadRate(), 0u);
    at(1500);
    AddDownloadedBytes(1000);  // one sample: measured from the start
    EXPECT_EQ(GetDownloadRate(), 2000u);
    at(1550);
    AddDownloadedBytes(1000);  // within 100 ms of the newest sample: counted, no sample
    EXPECT_EQ(GetDownloadRate(), 2000u);
    at(2500);
    AddDownloadedBytes(3000);  // 4,000 bytes more over the second since the first sample
    EXPECT_EQ(GetDownloadRate(), 4000u);
    // Only the last 51 samples count.
    for (uint32_t i = 1; i <= 60; ++i) {
        at(2500 + 200 * i);
        AddDownloadedBytes(i <= 10 ? 100'000 : 200);
    }
    EXPECT_EQ(GetDownloadRate(), 1000u);
    Time::Shutdown();
}

}  // namespace
}  // namespace Zelvarn::Streaming
