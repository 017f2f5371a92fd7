#pragma once

#include <atomic>
#include <cstdint>

namespace Zelvarn::Lock {

// Intrusive reference count. A new object holds no reference: its first owner adds one.
class RefCounted {
  public:
    RefCounted() = default;
    virtual ~RefCounted() = default;

    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

    // Adds one reference and answers the new count.
    int32_t AddRef() { return refCount_.fetch_add(1, std::memory_order_relaxed) + 1; }

    // Drops one reference and answers the new count; the object is destroyed at 0.
    // A null object answers 0.
    static int32_t Release(RefCounted* object);

    int32_t GetRefCount() const { return refCount_.load(std::memory_order_relaxed); }

  private:
    std::atomic<int32_t> refCount_{0};
};

}  // namespace Zelvarn::Lock
