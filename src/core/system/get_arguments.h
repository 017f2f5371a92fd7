#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace Zelvarn::System {

// Longest argument kept, in bytes; longer ones are cut there.
inline constexpr size_t kMaxArgumentBytes = 1023;

// The program's arguments (the program name first) as UTF-8 texts whose characters share one
// buffer owned by the list; they go together with the list.
class ArgumentList {
  public:
    ArgumentList() = default;
    ArgumentList(ArgumentList&&) noexcept = default;
    ArgumentList& operator=(ArgumentList&&) noexcept = default;

    size_t Count() const { return texts_.size(); }
    const char* operator[](size_t index) const { return texts_[index]; }

  private:
    friend ArgumentList GetArguments();
    std::unique_ptr<char[]> buffer_;
    std::vector<const char*> texts_;
};

// From the C runtime's argument vector, each argument cut to kMaxArgumentBytes bytes.
ArgumentList GetArguments();

}  // namespace Zelvarn::System
