/*
 * Reports a recursive mutex's try_lock as 1 or 0, with 0 for null.
 */
#include "core/sync/try_enter_lock.h"

namespace Zelvarn::System {

int TryEnterLock(std::recursive_mutex* section) {
    return section && section->try_lock() ? 1 : 0;
}

}  // namespace Zelvarn::System
