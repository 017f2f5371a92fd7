/*
 * Keeps the addresses of open streams in one process-wide set behind a lock and prints those still
 * in it on request. The set does not own the records but reads their paths while reporting, so a
 * record must be unregistered before it is freed.
 */
#include "core/win32file/stream_registry.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "core/util/print_to_stderr.h"

namespace Zelvarn::File {

namespace {

struct Registry {
    Registry() : records(8) { records.max_load_factor(4.0f); }
    std::unordered_set<StreamRecord*> records;
};

std::mutex g_lock;
std::unique_ptr<Registry> g_registry;  // created on first use

}  // namespace

bool RegisterStream(StreamRecord* record) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_registry) g_registry = std::make_unique<Registry>();
    return g_registry->records.insert(record).second;
}

bool UnregisterStream(StreamRecord* record) {
    std::lock_guard<std::mutex> guard(g_lock);
    // Without a registry this answers false and creates none.
    return g_registry && g_registry->records.erase(record) == 1;
}

bool ReportLeakedStreams() {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_registry || g_registry->records.empty()) return true;
    for (StreamRecord* record : g_registry->records) {
        char path[1024];
        snprintf(path, sizeof path, "\"%s\"", record->path ? record->path : "");
        char line[1200];
        snprintf(line, sizeof line, "Leaked %s %08" PRIXPTR " {%s}\n",
                 "Zelvarn::File::StreamRecord", reinterpret_cast<uintptr_t>(record), path);
        Debug::PrintToStderr(line);
    }
    return false;
}

void ShutdownStreamRegistry() {
    // Called before the lock is taken, because it locks the same mutex and std::mutex is not
    // recursive.
    ReportLeakedStreams();
    std::lock_guard<std::mutex> guard(g_lock);
    g_registry.reset();
}

}  // namespace Zelvarn::File
