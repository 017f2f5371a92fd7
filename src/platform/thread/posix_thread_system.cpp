/*
 * Starts, joins, names and schedules threads through pthreads and Linux's per-thread calls. Start
 * passes a block on its own stack to ThreadMain, waits there until the new thread has reported its
 * id, and returns an object that later joins or detaches the thread. Ids are kernel thread ids,
 * which /proc, setpriority and the affinity calls accept, unlike a pthread_t. Callers reach the
 * active implementation through Threads(), which SetThreadSystem can redirect. Two process-wide
 * hooks run on the threads themselves: one before a started thread's body, the other at the exit
 * of threads that called ArmThreadExitHook.
 */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "platform/thread/thread_system.h"

namespace platform {
namespace {

class PosixNativeThread final : public NativeThread {
  public:
    PosixNativeThread(pthread_t thread, ThreadId id) : thread_(thread), id_(id) {}

    // A thread that was not joined is detached, so the system frees its resources when it ends.
    // After a successful join the pthread_t is no longer valid and must not be touched.
    ~PosixNativeThread() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ != JoinState::kJoined) pthread_detach(thread_);
    }

    // Lets several threads call Join on one object, though pthread_join may succeed only once. The
    // first caller does the join while later ones wait for its outcome; once it has succeeded,
    // further calls return true at once.
    bool Join() override {
        // Waiting for another joiner would never end either.
        if (pthread_equal(thread_, pthread_self())) return false;
        std::unique_lock<std::mutex> lock(mutex_);
        while (state_ == JoinState::kJoining) joined_.wait(lock);
        if (state_ == JoinState::kJoined) return true;
        // Set before the mutex is released, so that a second caller waits instead of joining too.
        // The mutex can't stay locked during pthread_join, which may block for as long as the
        // thread runs.
        state_ = JoinState::kJoining;
        lock.unlock();
        int rc = pthread_join(thread_, nullptr);
        lock.lock();
        // On failure the next waiter tries for itself.
        state_ = rc == 0 ? JoinState::kJoined : JoinState::kNone;
        joined_.notify_all();
        return rc == 0;
    }

    ThreadId Id() const override { return id_; }
    uintptr_t Handle() const override { return static_cast<uintptr_t>(thread_); }

  private:
    enum class JoinState { kNone, kJoining, kJoined };

    const pthread_t thread_;
    const ThreadId id_;
    std::mutex mutex_;
    std::condition_variable joined_;
    JoinState state_ = JoinState::kNone;
};

// Read once by each started thread just before its body, so a change doesn't reach threads already
// past that point.
std::atomic<void (*)()> g_startHook{nullptr};

// Lives on the creator's stack until the new thread has reported its id.
struct StartBlock {
    void (*body)(void*);
    void* arg;
    std::mutex mutex;
    std::condition_variable started;
    ThreadId id = 0;
};

void* ThreadMain(void* param) {
    auto* block = static_cast<StartBlock*>(param);
    // Copied out first, because Start returns and its block disappears once the id is reported.
    void (*body)(void*) = block->body;
    void* arg = block->arg;
    {
        std::lock_guard<std::mutex> lock(block->mutex);
        block->id = CurrentThreadId();
        block->started.notify_one();
    }
    // The block may be gone from here on.
    if (void (*hook)() = g_startHook.load()) hook();
    body(arg);
    return nullptr;
}

// Cuts a name to the system's limit without splitting a UTF-8 sequence.
std::string_view CutName(std::string_view name) {
    if (name.size() <= kMaxSystemThreadName) return name;
    // name[end] is the first byte to be dropped. While it is a continuation byte (10xxxxxx) the
    // cut lies inside a character, so it moves back to the lead byte, which is dropped as well.
    size_t end = kMaxSystemThreadName;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

std::string CommPath(ThreadId id) {
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%u/comm", id);
    return path;
}

// Owns a processor set sized at run time, since a plain cpu_set_t has a fixed number of bits. set
// is null when the allocation fails, which users must check. The members initialize in declaration
// order, so count has to stay ahead of the two that are computed from it.
struct CpuSet {
    explicit CpuSet(uint32_t processors)
        : count(std::max<uint32_t>(processors, 1)),
          set(CPU_ALLOC(count)),
          bytes(CPU_ALLOC_SIZE(count)) {
        if (set) CPU_ZERO_S(bytes, set);
    }
    ~CpuSet() {
        if (set) CPU_FREE(set);
    }
    CpuSet(const CpuSet&) = delete;
    CpuSet& operator=(const CpuSet&) = delete;

    uint32_t count;
    cpu_set_t* set;
    size_t bytes;
};

std::atomic<void (*)(ThreadId)> g_exitHook{nullptr};
pthread_key_t g_exitKey;
pthread_once_t g_exitKeyOnce = PTHREAD_ONCE_INIT;

// Destructor of g_exitKey, run on the exiting thread. The hook is looked up at that moment, so
// replacing or clearing it also affects threads armed earlier.
void RunExitHook(void*) {
    if (auto hook = g_exitHook.load(std::memory_order_acquire)) hook(CurrentThreadId());
}

void CreateExitKey() {
    pthread_key_create(&g_exitKey, RunExitHook);
}

PosixThreadSystem g_realSystem;
std::atomic<ThreadSystem*> g_system{&g_realSystem};

}  // namespace

std::unique_ptr<NativeThread> PosixThreadSystem::Start(void (*body)(void*), void* arg,
                                                       size_t stackSize) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return nullptr;
    if (stackSize > 0) {
        long page = sysconf(_SC_PAGESIZE);
        size_t size = std::max<size_t>(stackSize, PTHREAD_STACK_MIN);
        // Rounds up to whole pages, as some systems refuse other sizes: with 4096-byte pages,
        // 20000 becomes 24095 / 4096 = 5 pages, or 20480 bytes.
        if (page > 0) size = (size + page - 1) / page * page;
        if (pthread_attr_setstacksize(&attr, size) != 0) {
            pthread_attr_destroy(&attr);
            return nullptr;
        }
    }
    StartBlock block{body, arg, {}, {}, 0};
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, ThreadMain, &block);
    pthread_attr_destroy(&attr);
    if (rc != 0) return nullptr;
    std::unique_lock<std::mutex> lock(block.mutex);
    // The id doubles as the ready flag, since a running thread's id is not 0. Testing it under the
    // mutex covers both a spurious wakeup and a report made before the wait began.
    block.started.wait(lock, [&] { return block.id != 0; });
    return std::make_unique<PosixNativeThread>(thread, block.id);
}

bool PosixThreadSystem::SetName(ThreadId id, std::string_view name) {
    std::string cut(CutName(name));
    // The calling thread is named through pthreads; another one is known here only by its id, so
    // its name goes through its comm file in /proc.
    if (id == CurrentThreadId()) return pthread_setname_np(pthread_self(), cut.c_str()) == 0;
    int fd = open(CommPath(id).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t written = write(fd, cut.data(), cut.size());
    close(fd);
    return written == static_cast<ssize_t>(cut.size());
}

bool PosixThreadSystem::GetName(ThreadId id, std::string* name) {
    int fd = open(CommPath(id).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[64];
    ssize_t got = read(fd, buffer, sizeof buffer);
    close(fd);
    if (got < 0) return false;
    std::string_view text(buffer, static_cast<size_t>(got));
    // The kernel ends the name with a line feed, which isn't part of it.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    name->assign(text);
    return true;
}

PriorityResult PosixThreadSystem::SetNice(ThreadId id, int nice) {
    // On Linux a tid given as PRIO_PROCESS names that one thread.
    if (setpriority(PRIO_PROCESS, id, nice) == 0) return PriorityResult::kDone;
    // Refused means that the process lacks the right, as when an unprivileged thread lowers its
    // nice value. Other errors, such as a thread that has ended, count as failed.
    return errno == EACCES || errno == EPERM ? PriorityResult::kRefused : PriorityResult::kFailed;
}

bool PosixThreadSystem::GetNice(ThreadId id, int* nice) {
    // -1 is a valid nice value as well as the error return, so only errno tells them apart, and it
    // must be cleared beforehand.
    errno = 0;
    int value = getpriority(PRIO_PROCESS, id);
    if (value == -1 && errno != 0) return false;
    *nice = value;
    return true;
}

bool PosixThreadSystem::SetAffinity(ThreadId id, uint32_t first, uint32_t count) {
    if (count == 0) return false;
    // The set needs room for the highest index: first 2 and count 3 take five bits, of which 2, 3
    // and 4 are set.
    CpuSet cpus(first + count);
    if (!cpus.set) return false;
    for (uint32_t i = first; i < first + count; ++i) CPU_SET_S(i, cpus.bytes, cpus.set);
    return sched_setaffinity(static_cast<pid_t>(id), cpus.bytes, cpus.set) == 0;
}

bool PosixThreadSystem::GetAffinity(ThreadId id, std::vector<uint32_t>* processors) {
    long configured = sysconf(_SC_NPROCESSORS_CONF);
    // The kernel refuses a set smaller than its own; grow until it fits.
    for (uint32_t size = std::max<uint32_t>(configured > 0 ? configured : 1, 64);
         size <= (1u << 20); size *= 2) {
        CpuSet cpus(size);
        if (!cpus.set) return false;
        if (sched_getaffinity(static_cast<pid_t>(id), cpus.bytes, cpus.set) != 0) {
            // EINVAL means that the set was too small, so the next round doubles it, for example
            // from 64 to 128. Any other error ends the search, and the caller's list stays as it
            // was.
            if (errno == EINVAL) continue;
            return false;
        }
        processors->clear();
        // Covers the whole allocation, which CPU_ALLOC rounds up to full words and which can hold
        // more bits than were asked for.
        for (uint32_t i = 0; i < cpus.bytes * 8; ++i)
            if (CPU_ISSET_S(i, cpus.bytes, cpus.set)) processors->push_back(i);
        return true;
    }
    return false;
}

ThreadSystem& Threads() {
    return *g_system.load(std::memory_order_acquire);
}

// Null restores the built-in system. The pointer is stored without taking ownership, so the object
// must outlive its use through Threads().
void SetThreadSystem(ThreadSystem* system) {
    g_system.store(system ? system : &g_realSystem, std::memory_order_release);
}

ThreadId CurrentThreadId() {
    return static_cast<ThreadId>(gettid());
}

void SleepMilliseconds(uint32_t milliseconds) {
    // Split because the nanosecond part must stay below one second: 2500 ms becomes 2 s and
    // 500,000,000 ns.
    timespec wait{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1'000'000};
    // When a signal interrupts the sleep, nanosleep writes the remaining time back into wait, so
    // the loop continues with the rest instead of starting over.
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

bool TlsKeyCreate(uint32_t* key) {
    pthread_key_t created;
    // The key has no destructor, so whatever a thread's value points to is not freed when that
    // thread exits.
    if (pthread_key_create(&created, nullptr) != 0) return false;
    *key = static_cast<uint32_t>(created);
    return true;
}

void TlsKeyDelete(uint32_t key) {
    pthread_key_delete(static_cast<pthread_key_t>(key));
}

void* TlsKeyGet(uint32_t key) {
    return pthread_getspecific(static_cast<pthread_key_t>(key));
}

bool TlsKeySet(uint32_t key, void* value) {
    return pthread_setspecific(static_cast<pthread_key_t>(key), value) == 0;
}

void SetThreadExitHook(void (*hook)(ThreadId id)) {
    pthread_once(&g_exitKeyOnce, CreateExitKey);
    g_exitHook.store(hook, std::memory_order_release);
}

// Arms the calling thread only; a thread that doesn't call this exits without running the hook.
// Calling it again changes nothing.
void ArmThreadExitHook() {
    pthread_once(&g_exitKeyOnce, CreateExitKey);
    // Any non-null value makes the system call the key's destructor at thread exit.
    if (!pthread_getspecific(g_exitKey)) pthread_setspecific(g_exitKey, &g_exitKey);
}

void SetThreadStartHook(void (*hook)()) {
    g_startHook.store(hook);
}

}  // namespace platform
