#pragma once

#include <deque>
#include <mutex>

namespace Zelvarn::Util {

// A double-ended queue behind a lock; any number of threads may push and pop.
template <typename T>
class ThreadSafeQueue {
  public:
    ThreadSafeQueue() = default;
    ThreadSafeQueue(const ThreadSafeQueue&) = delete;
    ThreadSafeQueue& operator=(const ThreadSafeQueue&) = delete;
    virtual ~ThreadSafeQueue() = default;

    virtual void Push(const T& item) {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(item);
    }

    // The queue must not be empty; the reference is valid until the element is popped.
    virtual T& Front() {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_.front();
    }

    virtual bool Pop() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (items_.empty()) return false;
        items_.pop_front();
        return true;
    }

    // Leaves out untouched when the queue is empty.
    virtual bool TryPop(T& out) {
        std::lock_guard<std::mutex> lock(mutex_);
        return TakeFrontLocked(out);
    }

    // Takes the whole contents at once, so the caller can run them without holding the lock.
    void Swap(std::deque<T>& other) {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.swap(other);
    }

  protected:
    bool TakeFrontLocked(T& out) {
        if (items_.empty()) return false;
        out = items_.front();
        items_.pop_front();
        return true;
    }

    std::mutex mutex_;
    std::deque<T> items_;
};

}  // namespace Zelvarn::Util
