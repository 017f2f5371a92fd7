/*
 * Holds the process's sinks and passes each entry to them under one lock. A separate atomic flag
 * tells whether a file log was started: dispatching ignores it, but Shutdown acts only when it is
 * set.
 */
#include "log/sink_registry.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "log/log_file.h"

namespace hlvn::log {
namespace {

std::atomic<bool> g_started{false};

}  // namespace

SinkRegistry& SinkRegistry::Get() {
    // Built in place and never destroyed: statements may come from the exit of other statics.
    alignas(SinkRegistry) static unsigned char storage[sizeof(SinkRegistry)];
    // The static is only a pointer, so no destructor runs at exit, and the language makes its
    // first initialization thread-safe.
    static SinkRegistry* registry = new (storage) SinkRegistry;
    return *registry;
}

void SinkRegistry::Add(Sink* sink) {
    if (!sink) return;
    sink->Start();
    MutexLock lock(lock_);
    bool known = std::any_of(sinks_.begin(), sinks_.end(),
                             [sink](const std::unique_ptr<Sink>& s) { return s.get() == sink; });
    if (!known) sinks_.emplace_back(sink);
}

void SinkRegistry::Dispatch(const Entry& entry) {
    MutexLock lock(lock_);
    // The lock is held while sinks work, so a slow sink delays every thread that logs.
    for (const auto& sink : sinks_) sink->Post(entry);
}

void SinkRegistry::Clear() {
    MutexLock lock(lock_);
    // All sinks are stopped before the first one is deleted.
    for (const auto& sink : sinks_) sink->Stop();
    sinks_.clear();
}

void AddSink(Sink* sink) {
    SinkRegistry::Get().Add(sink);
}

void MarkStarted() {
    g_started.store(true, std::memory_order_release);
}

bool IsStarted() {
    return g_started.load(std::memory_order_acquire);
}

void Shutdown() {
    // The exchange lets just one of several simultaneous callers go on.
    if (!g_started.exchange(false, std::memory_order_acq_rel)) return;
    SinkRegistry::Get().Clear();
    // Forgotten last, so the file counts as the running log until its sink is gone.
    ForgetCurrentLogPath();
}

}  // namespace hlvn::log
