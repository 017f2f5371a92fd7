#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The operating system's threads, as the thread layer sees them. Nothing else in the program
// starts a thread, names one or changes its priority or affinity directly.
namespace platform {

// The kernel's id of a thread (its tid), unique among the live threads of the machine.
using ThreadId = uint32_t;

// A started thread. The first Join waits for the thread to end; a Join that comes while another
// one is waiting waits for that one, and later ones answer at once. Destroying the object
// without a join detaches the thread, which then frees itself when it ends.
class NativeThread {
  public:
    virtual ~NativeThread() = default;
    // True once the thread has ended; false when it cannot be waited for (a thread joining
    // itself).
    virtual bool Join() = 0;
    virtual ThreadId Id() const = 0;
    // The pthread_t, only for reports.
    virtual uintptr_t Handle() const = 0;
};

// Outcome of a priority change: kRefused when the system wants a privilege the process lacks.
enum class PriorityResult { kDone, kRefused, kFailed };

// The seam: the real implementation is the default, tests install another.
class ThreadSystem {
  public:
    virtual ~ThreadSystem() = default;

    // Starts body(arg) on a new thread. A stackSize of 0 keeps the system's default. Returns
    // after the new thread is known to the kernel, so Id() is valid at once; null on failure.
    virtual std::unique_ptr<NativeThread> Start(void (*body)(void*), void* arg,
                                                size_t stackSize) = 0;

    // The name the system shows for the thread (ps, top, debuggers). The system keeps at most
    // 15 bytes; longer names are cut there, between characters.
    virtual bool SetName(ThreadId id, std::string_view name) = 0;
    virtual bool GetName(ThreadId id, std::string* name) = 0;

    // The thread's nice value, -20 (most favoured) to 19.
    virtual PriorityResult SetNice(ThreadId id, int nice) = 0;
    virtual bool GetNice(ThreadId id, int* nice) = 0;

    // Pins the thread to the processors first .. first + count - 1.
    virtual bool SetAffinity(ThreadId id, uint32_t first, uint32_t count) = 0;
    // The processors the thread may run on, in increasing order.
    virtual bool GetAffinity(ThreadId id, std::vector<uint32_t>* processors) = 0;
};

// pthreads, setpriority and sched_setaffinity on the thread's tid, /proc/self/task/<tid>/comm.
class PosixThreadSystem : public ThreadSystem {
  public:
    std::unique_ptr<NativeThread> Start(void (*body)(void*), void* arg, size_t stackSize) override;
    bool SetName(ThreadId id, std::string_view name) override;
    bool GetName(ThreadId id, std::string* name) override;
    PriorityResult SetNice(ThreadId id, int nice) override;
    bool GetNice(ThreadId id, int* nice) override;
    bool SetAffinity(ThreadId id, uint32_t first, uint32_t count) override;
    bool GetAffinity(ThreadId id, std::vector<uint32_t>* processors) override;
};

// The system in use: the real one unless a test installed another.
ThreadSystem& Threads();

// Installs another system (kept by the caller while installed); null restores the real one.
// Meant for tests, at points where no other thread uses it.
void SetThreadSystem(ThreadSystem* system);

// The calling thread's id.
ThreadId CurrentThreadId();

void SleepMilliseconds(uint32_t milliseconds);

// The longest name the system keeps for a thread, in bytes.
inline constexpr size_t kMaxSystemThreadName = 15;

// Thread-local keys. A key holds one pointer per thread, null on threads that never set it; the
// system runs no destructor for it.
bool TlsKeyCreate(uint32_t* key);
void TlsKeyDelete(uint32_t key);
void* TlsKeyGet(uint32_t key);
bool TlsKeySet(uint32_t key, void* value);

// The hook runs on a thread that armed it, as that thread ends, with its id. One hook for the
// process; installing null disarms it everywhere.
void SetThreadExitHook(void (*hook)(ThreadId id));
void ArmThreadExitHook();

// The hook runs on every thread that Start creates, before its body: the crash handler gives
// each thread its own signal stack this way. One hook for the process; null removes it.
void SetThreadStartHook(void (*hook)());

}  // namespace platform
