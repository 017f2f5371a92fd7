#pragma once

#include <mutex>

namespace Zelvarn::System {

// Non-zero when the lock was entered without waiting (also when the calling thread holds it).
int TryEnterLock(std::recursive_mutex* section);

}  // namespace Zelvarn::System
