#include "core/clog/log_thread.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/clog/clog.h"
#include "core/clog/log_state.h"
#include "core/thread/thread.h"

namespace Zelvarn::Log {

namespace {

constexpr size_t kStackSize = 0x10000;
constexpr uint32_t kPassIntervalMs = 5000;

// Wakes the thread's sleep early at shut-down.
std::mutex g_sleepLock;
std::condition_variable g_wake;
bool g_stopping = false;

bool Running() {
    if (!Lock(0)) return false;
    bool running = GetState().state > 0;
    Unlock();
    return running;
}

}  // namespace

void* ThreadMain(void* parameter) {
    // The interval counts from the library's start, not from whenever the thread got going.
    uint32_t lastPass = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(parameter));
    while (Running()) {
        {
            std::unique_lock<std::mutex> sleep(g_sleepLock);
            if (g_wake.wait_for(sleep, std::chrono::milliseconds(100), [] { return g_stopping; }))
                break;
        }
        const uint32_t now = NowMs();
        if (now - lastPass > kPassIntervalMs) {
            if (!Lock(0)) break;
            CloseIdleFiles(false);
            Unlock();
            lastPass = now;
        }
    }
    GetState().threadEnded = true;
    return nullptr;
}

void StartLogThread() {
    {
        std::lock_guard<std::mutex> sleep(g_sleepLock);
        g_stopping = false;
    }
    State& state = GetState();
    state.threadStarted =
        Thread::Create(&state.thread, &ThreadMain, reinterpret_cast<void*>(uintptr_t{NowMs()}),
                       "Zelvarn Log Thread", kStackSize);
}

void StopLogThread() {
    {
        std::lock_guard<std::mutex> sleep(g_sleepLock);
        g_stopping = true;
    }
    g_wake.notify_all();
    // Shut-down has refused every Lock from here on, so the record is read without one.
    Thread::ThreadRecord* thread = nullptr;
    {
        State& state = GetState();
        thread = state.thread;
        state.thread = nullptr;
    }
    if (thread) {
        Thread::Join(thread);
        Thread::Release(thread);
    }
}

}  // namespace Zelvarn::Log
