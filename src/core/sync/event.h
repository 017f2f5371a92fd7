#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Zelvarn::System {

inline constexpr uint32_t kWaitInfinite = 0xFFFFFFFF;

// An auto-reset event: a signal wakes (or is kept for) exactly one wait.
class AutoResetEvent {
  public:
    AutoResetEvent() = default;
    AutoResetEvent(const AutoResetEvent&) = delete;
    AutoResetEvent& operator=(const AutoResetEvent&) = delete;

    void Signal();
    // True when the event was signalled within the time (and is reset again). 0 ms only tests;
    // kWaitInfinite waits without limit.
    bool Wait(uint32_t milliseconds);

  private:
    std::mutex mutex_;
    std::condition_variable signalled_;
    bool set_ = false;
};

using EventHandle = AutoResetEvent*;

// A new unsignalled auto-reset event, also stored in *out when out is not null; null when it
// cannot be created. Released with EventClose.
EventHandle EventCreate(EventHandle* out);
bool EventSignal(EventHandle event);
bool EventWait(EventHandle event, uint32_t milliseconds);
void EventClose(EventHandle event);

}  // namespace Zelvarn::System
