#pragma once

#include <cstddef>
#include <memory>

namespace Zelvarn::Log {

struct FileSlot;

// Interned file names and paths, appended NUL-terminated. When a new string would take the
// pool past its capacity the pool is compacted: only the slots' names and paths are live; the
// capacity doubles until they and the new string fit, and the slots are pointed at the copies.
class StringPool {
  public:
    static constexpr size_t kInitialCapacity = 4096;

    const char* Intern(const char* text, FileSlot* slots, int slotCount);
    void Clear();

    size_t used() const { return used_; }
    size_t capacity() const { return capacity_; }

  private:
    std::unique_ptr<char[]> buffer_;
    size_t used_ = 0;
    size_t capacity_ = 0;
};

}  // namespace Zelvarn::Log
