#include "core/util/ref_counted.h"

namespace Zelvarn::Lock {

int32_t RefCounted::Release(RefCounted* object) {
    if (!object) return 0;
    // acq_rel: the thread that reaches 0 must see every write made under the other references.
    int32_t count = object->refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) delete object;
    return count;
}

}  // namespace Zelvarn::Lock
