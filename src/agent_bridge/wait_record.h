#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "bootstrapper/exceptions.h"
#include "core/sync/event.h"

namespace Bootstrapper {

// What the agent reported for one thing the setup waits on (the launcher, or the agent
// itself). The worker writes it, the "Bootstrapper" thread reads a copy; every write that
// matters to a waiter also signals the record's auto-reset event.
class WaitRecord {
  public:
    struct State {
        int32_t code = 0;  // an agent error code; 0 = none
        ErrorDetails details;
        int32_t value = 0;  // the last result value, such as a register status
        bool operationStatus = false;
        bool finished = false;
    };

    State Get() const {
        std::lock_guard<std::mutex> guard(lock_);
        return state_;
    }
    // Changes the state under the lock, then signals.
    void Update(const std::function<void(State&)>& change) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            change(state_);
        }
        event_.Signal();
    }
    void Signal() { event_.Signal(); }
    // Forgets everything, a pending signal included.
    void Clear() {
        std::lock_guard<std::mutex> guard(lock_);
        state_ = State();
        event_.Wait(0);
    }
    bool Wait(uint32_t milliseconds) { return event_.Wait(milliseconds); }

  private:
    mutable std::mutex lock_;
    State state_;
    Zelvarn::System::AutoResetEvent event_;
};

}  // namespace Bootstrapper
