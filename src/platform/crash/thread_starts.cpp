/*
 * Finds the addresses from which the system's thread libraries call a thread's function, by
 * starting one short thread through pthread_create and one through std::thread. Each thread stores
 * its own return address in the caller's variable, which is read only after the join.
 */
#include "platform/crash/thread_starts.h"

#include <pthread.h>

#include <thread>

namespace platform::crash {

namespace {

// Must not be inlined, or the return address would be that of another function's caller.
__attribute__((noinline)) void* RecordPosixStart(void* out) {
    *static_cast<uintptr_t*>(out) = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    asm volatile("");
    return nullptr;
}

__attribute__((noinline)) void RecordStdStart(uintptr_t* out) {
    *out = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    asm volatile("");
}

}  // namespace

size_t CalibrateThreadStartAddresses(uintptr_t* out, size_t max) {
    size_t count = 0;
    if (count < max) {
        uintptr_t address = 0;
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, 64 * 1024);
        pthread_t thread;
        if (::pthread_create(&thread, &attributes, &RecordPosixStart, &address) == 0) {
            ::pthread_join(thread, nullptr);
            // A failed start adds nothing, so with the POSIX one missing the std::thread address
            // moves to out[0].
            if (address) out[count++] = address;
        }
        pthread_attr_destroy(&attributes);
    }
    if (count < max) {
        uintptr_t address = 0;
        try {
            std::thread thread(&RecordStdStart, &address);
            // The constructor throws when no thread can be started; address then stays 0 and is
            // left out.
            thread.join();
        } catch (...) {
        }
        if (address) out[count++] = address;
    }
    return count;
}

}  // namespace platform::crash
