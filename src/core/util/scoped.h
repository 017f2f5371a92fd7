#pragma once

#include <utility>

#include "core/util/ref_counted.h"

namespace Agent {

// Owning pointer to a Zelvarn::Lock::RefCounted object: each Scoped that holds the object
// holds one reference to it.
template <class T>
class Scoped {
  public:
    Scoped() = default;
    Scoped(T* object) : object_(object) { AddRef(); }  // NOLINT: implicit like a raw pointer
    Scoped(const Scoped& other) : object_(other.object_) { AddRef(); }
    Scoped(Scoped&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    template <class U>
    Scoped(const Scoped<U>& other) : object_(other.get()) {
        AddRef();
    }
    ~Scoped() { Release(); }

    Scoped& operator=(const Scoped& other) { return Assign(other.object_); }
    Scoped& operator=(Scoped&& other) noexcept {
        if (this != &other) {
            Release();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    Scoped& operator=(T* object) { return Assign(object); }

    // Drops the held reference, if any; the pointer becomes null.
    void Release() {
        T* old = std::exchange(object_, nullptr);
        if (old) Zelvarn::Lock::RefCounted::Release(old);
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }

  private:
    void AddRef() {
        if (object_) object_->AddRef();
    }
    // The new reference is taken before the old one goes, so assigning an object
    // that only the old reference keeps alive is safe.
    Scoped& Assign(T* object) {
        if (object) object->AddRef();
        T* old = std::exchange(object_, object);
        if (old) Zelvarn::Lock::RefCounted::Release(old);
        return *this;
    }

    T* object_ = nullptr;
};

template <class T, class U>
bool operator==(const Scoped<T>& a, const Scoped<U>& b) {
    return a.get() == b.get();
}

}  // namespace Agent
