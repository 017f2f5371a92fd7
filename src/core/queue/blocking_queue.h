#pragma once

#include <condition_variable>
#include <mutex>

#include "core/queue/thread_safe_queue.h"

namespace Zelvarn::Util {

// A ThreadSafeQueue whose TryPop sleeps while the queue is empty. Meant for one consumer.
//
// The wake-up behaves as an auto-reset event: it is signalled when the queue goes from empty
// to one element and consumed by the pop that waited for it. Emptiness is tested under the
// queue's lock and the signal is set under it too, so no push can slip between the test and the
// wait. A pop may still come back empty-handed after a wake-up (a stale signal, or another thread
// took the element first); callers loop.
template <typename T>
class BlockingQueue : public ThreadSafeQueue<T> {
  public:
    ~BlockingQueue() override = default;

    void Push(const T& item) override {
        std::lock_guard<std::mutex> lock(this->mutex_);
        this->items_.push_back(item);
        if (this->items_.size() == 1) {
            signalled_ = true;
            wake_.notify_one();
        }
    }

    // Waits without limit while the queue is empty; false when it is still empty after the wake.
    bool TryPop(T& out) override {
        std::unique_lock<std::mutex> lock(this->mutex_);
        if (this->items_.empty()) {
            wake_.wait(lock, [this] { return signalled_; });
            signalled_ = false;
        }
        return this->TakeFrontLocked(out);
    }

  private:
    std::condition_variable wake_;
    bool signalled_ = false;
};

}  // namespace Zelvarn::Util
