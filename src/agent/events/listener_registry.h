#pragma once

#include <algorithm>
#include <functional>
#include <mutex>
#include <vector>

namespace Agent {

// Listeners, not owned, called in registration order. The list is guarded by a lock that is
// held while listeners are called, so a listener that has been removed is never called again
// once RemoveListener returns. A listener may add, notify or remove from inside a call.
template <class ListenerT>
class ListenerRegistry {
  public:
    virtual ~ListenerRegistry() = default;

    // Calls fn once per listener, in registration order.
    virtual void Notify(const std::function<void(ListenerT*)>& fn) {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        for (size_t i = 0; i < listeners_.size(); ++i) fn(listeners_[i]);
    }
    virtual void OnListenerAdded(ListenerT*) {}

    // A listener added twice is called twice.
    void AddListener(ListenerT* listener) {
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            listeners_.push_back(listener);
        }
        OnListenerAdded(listener);
    }

    // Every entry of the listener goes; waits for a call in progress on another thread.
    void RemoveListener(ListenerT* listener) {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener),
                         listeners_.end());
    }

  private:
    std::recursive_mutex lock_;
    std::vector<ListenerT*> listeners_;
};

}  // namespace Agent
