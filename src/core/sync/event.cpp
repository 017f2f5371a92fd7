/*
 * Keeps one flag under a mutex: Signal sets it and a successful Wait clears it before letting go
 * of the lock, so one signal lets one wait through. The handle functions add null checks on top.
 */
#include "core/sync/event.h"

#include <chrono>
#include <new>

namespace Zelvarn::System {

void AutoResetEvent::Signal() {
    // Notified under the lock: a waiter that returns may destroy the event at once.
    std::lock_guard lock(mutex_);
    // Signals are not counted: a second one before a wait changes nothing.
    set_ = true;
    signalled_.notify_one();
}

bool AutoResetEvent::Wait(uint32_t milliseconds) {
    std::unique_lock lock(mutex_);
    // Tested before sleeping and after each wake-up, so an earlier signal is not missed and a
    // spurious wake-up does not count.
    const auto isSet = [this] { return set_; };
    if (milliseconds == kWaitInfinite) {
        signalled_.wait(lock, isSet);
    } else if (!signalled_.wait_for(lock, std::chrono::milliseconds(milliseconds), isSet)) {
        return false;
    }
    set_ = false;
    return true;
}

EventHandle EventCreate(EventHandle* out) {
    EventHandle event = new (std::nothrow) AutoResetEvent;
    if (out) *out = event;
    return event;
}

bool EventSignal(EventHandle event) {
    if (!event) return false;
    event->Signal();
    return true;
}

bool EventWait(EventHandle event, uint32_t milliseconds) {
    return event && event->Wait(milliseconds);
}

void EventClose(EventHandle event) {
    // Deleting null does nothing; no thread may still be waiting on the event.
    delete event;
}

}  // namespace Zelvarn::System
