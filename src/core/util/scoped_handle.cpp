#include "core/util/scoped_handle.h"

#include <unistd.h>

void ScopedHandle::Reset(int handle) {
    if (handle == handle_) return;
    Close();
    handle_ = handle;
}

void ScopedHandle::Close() {
    if (handle_ < 0) return;
    // No retry on EINTR: on Linux the descriptor is gone either way, and a retry
    // could close one that another thread has just been given.
    ::close(handle_);
    handle_ = kInvalid;
}
