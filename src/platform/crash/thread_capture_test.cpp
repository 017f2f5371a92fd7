/*
 * Runs the capture against real threads parked in a known function until a global flag releases
 * them. Each thread publishes its id once it is ready, and the tests wait for that before listing
 * or capturing. One capture covers threads that answer, one on the skip list, one that blocks
 * signals, and the caller. Frames are checked by name, which needs an open symbol session.
 */
#include "platform/crash/thread_capture.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/crash/memory_maps.h"
#include "platform/crash/symbols.h"

namespace platform::crash {
namespace {

std::atomic<bool> g_release{false};

// Signals are blocked before the id is stored, so whoever sees a nonzero id knows the mask is
// already in place.
__attribute__((noinline)) void ParkedThreadBody(std::atomic<uint32_t>* id, bool blockSignals) {
    if (blockSignals) {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    }
    id->store(static_cast<uint32_t>(::syscall(SYS_gettid)));
    while (!g_release.load()) ::usleep(1000);
    // Keeps an instruction after the loop, so the last call in it is not the end of the function.
    asm volatile("");
}

// Searches all frames, because a parked thread is usually interrupted inside the sleep call, some
// frames below its own body.
bool Holds(const ThreadSnapshot& snapshot, const char* part) {
    for (size_t i = 0; i < snapshot.frameCount; ++i) {
        AddressSymbol symbol;
        const UnwoundFrame& f = snapshot.frames[i];
        if (LookupAddress(f.exact ? f.pc : f.pc - 1, &symbol) &&
            std::string(symbol.symbol).find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(ListThreadIds, HoldsTheCallerAndANewThread) {
    std::atomic<uint32_t> id{0};
    // The flag is shared by the tests and left true by each of them, so it must be reset before
    // new threads start.
    g_release = false;
    std::thread parked(ParkedThreadBody, &id, false);
    while (id.load() == 0) ::usleep(100);
    uint32_t ids[256];
    size_t count = ListThreadIds(ids, 256);
    g_release = true;
    parked.join();
    auto self = static_cast<uint32_t>(::syscall(SYS_gettid));
    EXPECT_NE(std::find(ids, ids + count, self), ids + count);
    EXPECT_NE(std::find(ids, ids + count, id.load()), ids + count);
    // The process has more threads than fit, or exactly one; either way a limit of 1 must give one
    // id.
    EXPECT_EQ(ListThreadIds(ids, 1), 1u);
}

TEST(CaptureOtherThreads, EachThreadGivesItsRegistersStackAndFrames) {
    ASSERT_TRUE(OpenSymbolSession(nullptr));
    g_release = false;
    std::atomic<uint32_t> ids[3] = {0, 0, 0};
    std::vector<std::thread> threads;
    for (auto& id : ids) threads.emplace_back(ParkedThreadBody, &id, false);
    // Blocks all signals it can, so it never enters the handler and has to come back listed but
    // not captured.
    std::atomic<uint32_t> deafId{0};
    threads.emplace_back(ParkedThreadBody, &deafId, true);
    for (auto& id : ids) {
        while (id.load() == 0) ::usleep(100);
    }
    while (deafId.load() == 0) ::usleep(100);

    auto maps = std::make_unique<char[]>(1 << 20);
    // Read after all threads have started, so the text includes the regions of their stacks, which
    // the stack copy looks up.
    size_t mapsLength = ReadSelfMaps(maps.get(), 1 << 20);
    constexpr size_t kStack = 16 * 1024;
    // Every slot gets its own 16 KiB part, slot * kStack bytes in, so the storage is sized for the
    // maximum count.
    auto storage = std::make_unique<uint8_t[]>(kMaxCapturedThreads * kStack);
    auto snapshots = std::make_unique<ThreadSnapshot[]>(kMaxCapturedThreads);
    CaptureOptions options;
    uint32_t skip[] = {ids[2].load()};
    options.skip = skip;
    options.skipCount = 1;
    options.stackStorage = storage.get();
    options.stackBytes = kStack;
    options.maps = {maps.get(), mapsLength};
    // The deaf thread makes the capture use up this whole wait, so a short one keeps the test
    // quick.
    options.timeoutMs = 50;
    size_t count = CaptureOtherThreads(snapshots.get(), kMaxCapturedThreads, options);
    // Released and joined before any check: a failing ASSERT returns from the test, and destroying
    // a joinable std::thread would end the process.
    g_release = true;
    for (auto& t : threads) t.join();

    auto find = [&](uint32_t id) -> const ThreadSnapshot* {
        for (size_t i = 0; i < count; ++i) {
            if (snapshots[i].threadId == id) return &snapshots[i];
        }
        return nullptr;
    };
    for (int i = 0; i < 2; ++i) {
        const ThreadSnapshot* s = find(ids[i].load());
        ASSERT_NE(s, nullptr) << i;
        ASSERT_TRUE(s->captured);
        EXPECT_TRUE(Holds(*s, "ParkedThreadBody"));
        auto sp = static_cast<uintptr_t>(s->registers.rsp);
        ASSERT_GT(s->stackSize, 0u);
        EXPECT_LE(s->stackStart, sp);
        // Together with the check above, this puts the stack pointer inside the copied range, not
        // merely near it.
        EXPECT_GT(s->stackStart + s->stackSize, sp);
        EXPECT_TRUE(s->registers.hasFpu);
    }
    // A skipped thread gets no snapshot at all, unlike the deaf one, whose entry exists with
    // captured false.
    EXPECT_EQ(find(ids[2].load()), nullptr);
    auto self = static_cast<uint32_t>(::syscall(SYS_gettid));
    EXPECT_EQ(find(self), nullptr);
    const ThreadSnapshot* deaf = find(deafId.load());
    ASSERT_NE(deaf, nullptr);
    EXPECT_FALSE(deaf->captured);
}

}  // namespace
}  // namespace platform::crash
