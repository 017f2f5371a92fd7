#pragma once

#include <functional>
#include <vector>

namespace Agent {

// Listeners, not owned, called in registration order. No removal and no lock: listeners are
// added before events flow and outlive them.
template <class ListenerT>
class ListenerRegistry {
  public:
    virtual ~ListenerRegistry() = default;

    // Calls fn once per listener, in registration order.
    virtual void Notify(const std::function<void(ListenerT*)>& fn) {
        for (ListenerT* listener : listeners_) fn(listener);
    }
    virtual void OnListenerAdded(ListenerT*) {}

    // A listener added twice is called twice.
    void AddListener(ListenerT* listener) {
        listeners_.push_back(listener);
        OnListenerAdded(listener);
    }

  private:
    std::vector<ListenerT*> listeners_;
};

}  // namespace Agent
