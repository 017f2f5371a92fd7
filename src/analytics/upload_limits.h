#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace hlv::analytics {

// How long one upload and the shut-down may take, so that a collector that never answers
// cannot keep the setup from exiting.
struct UploadLimits {
    std::chrono::milliseconds connect{5000};
    std::chrono::milliseconds total{10000};
    // From the start of the shut-down: what is not sent by then is dropped.
    std::chrono::milliseconds drain{10000};
};

// The end of the drain budget, shared by the processor and the requests it made.
class DrainDeadline {
  public:
    using Clock = std::chrono::steady_clock;

    void Start(std::chrono::milliseconds budget);
    bool Started() const;
    bool Expired() const;
    // The limit, or less once the shut-down has begun; zero when the budget is spent.
    std::chrono::milliseconds Allow(std::chrono::milliseconds limit) const;

  private:
    static constexpr int64_t kNotStarted = INT64_MAX;
    std::atomic<int64_t> deadline_{kNotStarted};  // Clock ticks
};

}  // namespace hlv::analytics
