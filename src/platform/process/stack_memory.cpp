/*
 * Finds the calling thread's stack range through its pthread attributes, and copies bytes from
 * this process through the kernel, so that an unreadable address gives false rather than a fault.
 */
#include "platform/process/stack_memory.h"

#include <errno.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace platform::process {

bool CurrentThreadStackBounds(uintptr_t* low, uintptr_t* high) {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return false;
    void* base = nullptr;
    size_t size = 0;
    int error = pthread_attr_getstack(&attributes, &base, &size);
    // The attributes are released on the failing path too, so the result is checked only
    // afterwards.
    pthread_attr_destroy(&attributes);
    if (error != 0 || !base || size == 0) return false;
    *low = reinterpret_cast<uintptr_t>(base);
    *high = *low + size;
    return true;
}

bool ReadOwnMemory(uintptr_t address, void* out, size_t size) {
    if (size == 0) return true;
    iovec local{out, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    ssize_t got = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
    // A short copy counts as a failure.
    return got == static_cast<ssize_t>(size);
}

}  // namespace platform::process
