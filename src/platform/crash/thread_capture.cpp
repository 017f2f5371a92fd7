/*
 * Has each other thread record itself from inside a signal handler while the caller waits. The
 * caller lists the threads, fills one entry of the global session per thread, signals them and
 * polls the entries' states. The handler finds its entry by thread id, claims it, and writes
 * registers, frames and a stack copy into the caller's snapshot. Ownership of a snapshot moves
 * through the atomic state, so an entry must be complete before its thread is signalled, and a
 * thread that never starts is cancelled before the caller returns.
 */
#include "platform/crash/thread_capture.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/crash/memory_maps.h"
#include "platform/process/stack_memory.h"

namespace platform::crash {

namespace {

// An entry goes from kRequested to kRunning to kDone, or from kRequested to kCancelled. Both moves
// out of kRequested are compare-exchanges, so either the thread or the caller wins, not both. The
// numeric order counts: AllSettled compares with <, and kCancelled lies above kDone so that it
// counts as settled.
enum State : int { kIdle, kRequested, kRunning, kDone, kCancelled };

// Below the stack pointer: the x86-64 red zone, which leaf functions use without moving it.
constexpr uintptr_t kRedZone = 128;
// After the time-out, a thread already inside its capture gets this long to finish.
constexpr int kFinishGraceMs = 100;

struct Entry {
    std::atomic<uint32_t> threadId{0};
    std::atomic<int> state{kIdle};
    ThreadSnapshot* out = nullptr;
    uint8_t* stack = nullptr;
};

struct Session {
    std::atomic<bool> busy{false};
    std::atomic<bool> stuck{false};  // a thread of an earlier capture never finished
    size_t stackBytes = 0;
    std::string_view maps;
    Entry entries[kMaxCapturedThreads];
    size_t count = 0;
};

// Static, since the handler gets no argument of the caller's and has to find its entry from here.
Session g_session;
std::atomic<int> g_signal{0};

uint32_t CurrentThreadId() {
    return static_cast<uint32_t>(::syscall(SYS_gettid));
}

void SleepMs(int ms) {
    timespec pause{0, static_cast<long>(ms) * 1000000L};
    // nanosleep writes the remaining time back into pause, so an interrupted sleep goes on where
    // it stopped.
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

void CopyStack(const ucontext_t& context, uint8_t* storage, ThreadSnapshot* out) {
    if (!storage || g_session.stackBytes == 0) return;
    uintptr_t sp = static_cast<uintptr_t>(context.uc_mcontext.gregs[REG_RSP]);
    // With sp 0x7ffc1238 this gives 0x7ffc11b8 less the red zone's alignment remainder, so
    // 0x7ffc11b0. The clamp below keeps it within the region that holds sp.
    uintptr_t start = (sp - kRedZone) & ~uintptr_t{15};
    MapsRegion region;
    if (!FindRegion(g_session.maps, sp, &region)) return;
    if (start < region.start) start = region.start;
    size_t size = region.end - start;
    // The copy keeps the end nearest the stack pointer, which holds the newest frames, and drops
    // the older ones above it.
    if (size > g_session.stackBytes) size = g_session.stackBytes;
    // The out fields are set only after a full read, so a failed one leaves stackSize 0 and
    // stackCopy null.
    if (!platform::process::ReadOwnMemory(start, storage, size)) return;
    out->stackStart = start;
    out->stackSize = size;
    out->stackCopy = storage;
}

void OnCaptureSignal(int, siginfo_t*, void* raw) {
    // The interrupted code may be between a failed call and its look at errno, so the handler must
    // put the value back.
    int savedErrno = errno;
    uint32_t self = CurrentThreadId();
    for (size_t i = 0; i < g_session.count; ++i) {
        Entry& entry = g_session.entries[i];
        if (entry.threadId.load() != self) continue;
        int expected = kRequested;
        // Failure means the caller has already cancelled this entry, and its snapshot may no
        // longer be written to.
        if (!entry.state.compare_exchange_strong(expected, kRunning)) break;
        const auto* context = static_cast<const ucontext_t*>(raw);
        ThreadSnapshot* out = entry.out;
        ReadSignalRegisters(context, &out->registers);
        out->frameCount = UnwindFromContext(context, out->frames, kMaxSnapshotFrames);
        CopyStack(*context, entry.stack, out);
        out->captured = true;
        // Must stay the last write: once kDone is visible, the caller may return and use or free
        // the snapshot.
        entry.state.store(kDone);
        break;
    }
    errno = savedErrno;
}

bool InstallCaptureHandler() {
    // The handler stays installed after a capture. A cancelled thread may still have the signal
    // pending, and the default action of a real-time signal would end the process.
    if (g_signal.load() != 0) return true;
    int signal = SIGRTMIN + 7;
    struct sigaction action {};
    action.sa_sigaction = &OnCaptureSignal;
    // SA_ONSTACK uses a thread's alternate stack where it has set one up; SA_RESTART lets
    // restartable system calls resume instead of failing with EINTR.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (::sigaction(signal, &action, nullptr) != 0) return false;
    g_signal.store(signal);
    return true;
}

bool Skipped(uint32_t id, const CaptureOptions& options) {
    for (size_t i = 0; i < options.skipCount; ++i) {
        if (options.skip[i] == id) return true;
    }
    return false;
}

bool AllSettled(int untilState) {
    for (size_t i = 0; i < g_session.count; ++i) {
        int state = g_session.entries[i].state.load();
        if (state < untilState) return false;
    }
    return true;
}

}  // namespace

size_t ListThreadIds(uint32_t* ids, size_t max) {
    if (!ids || max == 0) return 0;
    int fd = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    size_t count = 0;
    alignas(8) char buffer[4096];
    for (;;) {
        // The raw system call fills a buffer on the stack, whereas opendir would allocate. One
        // call returns several records, each d_reclen bytes long, and 0 marks the end.
        long got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (got <= 0) break;
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            uint32_t id = 0;
            const char* name = entry->d_name;
            // Passes over "." and "..", the entries that are not thread ids.
            if (*name < '0' || *name > '9') continue;
            for (; *name >= '0' && *name <= '9'; ++name) id = id * 10 + (*name - '0');
            if (count < max) ids[count++] = id;
        }
    }
    ::close(fd);
    return count;
}

size_t CaptureOtherThreads(ThreadSnapshot* snapshots, size_t max, const CaptureOptions& options) {
    if (!snapshots || max == 0) return 0;
    if (max > kMaxCapturedThreads) max = kMaxCapturedThreads;
    // The exchange both tests and claims the session, so of two simultaneous callers only one goes
    // on. A stuck session is refused before busy is touched.
    if (g_session.stuck.load() || g_session.busy.exchange(true)) return 0;
    if (!InstallCaptureHandler()) {
        g_session.busy.store(false);
        return 0;
    }
    uint32_t ids[kMaxCapturedThreads + 8];
    size_t idCount = ListThreadIds(ids, sizeof ids / sizeof ids[0]);
    uint32_t self = CurrentThreadId();

    g_session.count = 0;
    g_session.stackBytes = options.stackStorage ? options.stackBytes : 0;
    g_session.maps = options.maps;
    for (size_t i = 0; i < idCount && g_session.count < max; ++i) {
        if (ids[i] == self || Skipped(ids[i], options)) continue;
        size_t slot = g_session.count++;
        snapshots[slot] = ThreadSnapshot{};
        snapshots[slot].threadId = ids[i];
        Entry& entry = g_session.entries[slot];
        entry.out = &snapshots[slot];
        entry.stack =
            options.stackStorage ? options.stackStorage + slot * options.stackBytes : nullptr;
        // The id goes in last, because the handler matches on it and then expects the state,
        // output and stack pointers to be ready.
        entry.state.store(kRequested);
        entry.threadId.store(ids[i]);
    }
    pid_t pid = ::getpid();
    int signal = g_signal.load();
    for (size_t i = 0; i < g_session.count; ++i) {
        Entry& entry = g_session.entries[i];
        // Fails for a thread that ended after being listed; cancelling it at once spares the wait
        // for an answer that cannot come.
        if (::syscall(SYS_tgkill, pid, entry.threadId.load(), signal) != 0) {
            int expected = kRequested;
            entry.state.compare_exchange_strong(expected, kCancelled);
        }
    }
    for (int waited = 0; waited < options.timeoutMs && !AllSettled(kDone); ++waited) SleepMs(1);
    // Whoever has not started by now is left out; whoever has gets a little longer.
    for (size_t i = 0; i < g_session.count; ++i) {
        int expected = kRequested;
        g_session.entries[i].state.compare_exchange_strong(expected, kCancelled);
    }
    for (int waited = 0; waited < kFinishGraceMs && !AllSettled(kDone); ++waited) SleepMs(1);

    bool stuck = false;
    for (size_t i = 0; i < g_session.count; ++i) {
        Entry& entry = g_session.entries[i];
        int state = entry.state.load();
        // This thread may still be writing through its entry, so the entry is left alone and the
        // stuck flag bars later captures from reusing it.
        if (state == kRunning) {
            stuck = true;
            continue;
        }
        entry.threadId.store(0);
        entry.state.store(kIdle);
    }
    // Counts the unanswered threads too; their snapshots hold just the id, with captured false.
    size_t filled = g_session.count;
    if (stuck) {
        g_session.stuck.store(true);
    } else {
        g_session.count = 0;
    }
    g_session.busy.store(false);
    return filled;
}

}  // namespace platform::crash
