#pragma once

// Owns an operating-system handle (a file descriptor) and closes it when it goes.
class ScopedHandle {
  public:
    static constexpr int kInvalid = -1;

    ScopedHandle() = default;
    explicit ScopedHandle(int handle) : handle_(handle) {}
    ~ScopedHandle() { Close(); }

    ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.Release()) {}
    ScopedHandle& operator=(ScopedHandle&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;

    int Get() const { return handle_; }
    bool IsValid() const { return handle_ >= 0; }

    // Closes the held handle and takes the new one.
    void Reset(int handle = kInvalid);
    // Gives up ownership without closing.
    int Release() {
        int handle = handle_;
        handle_ = kInvalid;
        return handle;
    }

  private:
    void Close();

    int handle_ = kInvalid;
};
