/*
 * Keeps a process-wide set of record pointers and prints one line to standard error for each
 * pointer still in it at shut-down. Callers reach the set through GetRegistry, which holds the
 * global guard just long enough to find or create it; the set's own lock then covers the insert,
 * erase or walk. The set holds plain pointers and frees no record, so a registered record has to
 * stay alive while reports can run.
 */
#include "core/thread/thread_registry.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "core/util/print_to_stderr.h"

namespace Zelvarn::Thread {
namespace {

constexpr char kRecordTypeName[] = "Zelvarn::Thread::ThreadRecord";

struct Registry {
    Registry() {
        // With four records allowed per bucket, the eight buckets reserved next take at least 32
        // records before the table grows.
        records.max_load_factor(4.0f);
        records.rehash(8);
    }
    std::mutex lock;
    std::unordered_set<ThreadRecord*> records;
};

// Created on first use and freed by ShutdownThreadRegistry; the guard outlives the registry.
std::mutex g_registryGuard;
std::unique_ptr<Registry> g_registry;

Registry& GetRegistry() {
    std::lock_guard<std::mutex> guard(g_registryGuard);
    if (!g_registry) g_registry = std::make_unique<Registry>();
    return *g_registry;
}

uintptr_t Address(const void* pointer) {
    return reinterpret_cast<uintptr_t>(pointer);
}

}  // namespace

bool RegisterThreadRecord(ThreadRecord* record) {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.lock);
    return registry.records.insert(record).second;
}

bool UnregisterThreadRecord(ThreadRecord* record) {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.lock);
    return registry.records.erase(record) != 0;
}

bool ReportLeakedThreads() {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.lock);
    if (registry.records.empty()) return true;
    for (const ThreadRecord* record : registry.records) {
        // Formatted apart from the printed line, so a long name loses its own tail but not the
        // closing brace and newline.
        char details[1024];  // cut at 1023 characters
        std::snprintf(details, sizeof details,
                      "threadHandle=%08" PRIXPTR ", threadId=%d, threadFunc=%08" PRIXPTR
                      ", threadParam=%08" PRIXPTR ", name=\"%s\"",
                      record->handle ? record->handle->Handle() : 0,
                      static_cast<int>(record->threadId.load()),
                      Address(reinterpret_cast<const void*>(record->entry)),
                      Address(record->parameter), record->name());
        Debug::PrintToStderrF("Leaked %s %08" PRIXPTR " {%s}\n", kRecordTypeName, Address(record),
                              details);
    }
    return false;
}

void ShutdownThreadRegistry() {
    // Has to run before the guard is taken: the report locks the same non-recursive mutex in
    // GetRegistry and would deadlock.
    ReportLeakedThreads();
    std::lock_guard<std::mutex> guard(g_registryGuard);
    g_registry.reset();
}

}  // namespace Zelvarn::Thread
