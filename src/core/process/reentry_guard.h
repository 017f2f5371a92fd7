#pragma once

#include <atomic>
#include <cstdint>

namespace Zelvarn::Debug {

// Counts its holders on a shared counter, so that guarded work runs only in the outermost one:
// not while another thread or an outer call on this thread is inside.
class ReentryGuard {
  public:
    explicit ReentryGuard(std::atomic<int32_t>* counter)
        : counter_(counter), value_(counter->fetch_add(1) + 1) {}
    ~ReentryGuard() { counter_->fetch_sub(1); }
    ReentryGuard(const ReentryGuard&) = delete;
    ReentryGuard& operator=(const ReentryGuard&) = delete;

    // True when nobody else held the counter on entry.
    bool IsOutermost() const { return value_ == 1; }

  private:
    std::atomic<int32_t>* counter_;
    int32_t value_;
};

}  // namespace Zelvarn::Debug
