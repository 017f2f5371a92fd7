/*
 * Puts std::mutex behind a small virtual interface and lets MutexLock hold such a lock for a
 * scope, releasing it on every way out, exceptions included.
 */
#pragma once

#include <mutex>

namespace hlvn::log {

class Mutex {
  public:
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    virtual ~Mutex() = default;
};

// Created unlocked; not re-entrant.
class LogMutex : public Mutex {
  public:
    LogMutex() = default;
    LogMutex(const LogMutex&) = delete;
    LogMutex& operator=(const LogMutex&) = delete;

    // A thread that already holds this lock must not take it again. For the registry this means
    // that a sink must not log from inside Post or Stop.
    void Lock() override { mutex_.lock(); }
    void Unlock() override { mutex_.unlock(); }

  private:
    std::mutex mutex_;
};

// Holds a Mutex locked for its own lifetime.
class MutexLock {
  public:
    explicit MutexLock(Mutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
    ~MutexLock() { mutex_.Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

  private:
    // Only a reference, so the mutex must outlive the lock.
    Mutex& mutex_;
};

}  // namespace hlvn::log
