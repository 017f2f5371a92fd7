#pragma once

#include <mutex>

// A re-entrant lock: the owning thread may enter it again, and must leave it as often.
class CriticalSection {
  public:
    CriticalSection() = default;
    ~CriticalSection() = default;

    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() { mutex_.lock(); }
    void Leave() { mutex_.unlock(); }
    // Succeeds at once when the lock is free or already held by the calling thread.
    bool TryEnter() { return mutex_.try_lock(); }

  private:
    std::recursive_mutex mutex_;
};

// Holds a critical section entered for its own lifetime.
class CriticalSectionLock {
  public:
    explicit CriticalSectionLock(CriticalSection* section) : section_(section) {
        section_->Enter();
    }
    ~CriticalSectionLock() { section_->Leave(); }

    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

  private:
    CriticalSection* section_;
};
