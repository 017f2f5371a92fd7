/*
 * Sends formatted repair lines to a replaceable writer and passes damage events to optional hooks.
 * Both are atomic pointers, loaded once per call; the hook table is not copied, so it must outlive
 * its installation.
 */
#include "trovik/repair_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "core/clog/clog.h"

namespace Zelvarn::Trovik {
namespace {

constexpr int32_t kRepairLogChannel = 0;

void WriteToCLog(const char* line) {
    // The line goes in as an argument, so a percent sign in a file name is not read as a format.
    Log::Write(kRepairLogChannel, kRepairLogName, "%s", line);
}

std::atomic<RepairLogWriter> g_writer{&WriteToCLog};
std::atomic<const RepairHooks*> g_hooks{nullptr};

}  // namespace

void LogRepair(const char* format, ...) {
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    // Longer text is cut to 1023 characters plus the terminator.
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    g_writer.load()(line);
}

void SetRepairLogWriter(RepairLogWriter writer) {
    g_writer.store(writer ? writer : &WriteToCLog);
}

void SetRepairHooks(const RepairHooks* hooks) {
    g_hooks.store(hooks);
}

void ReportCorrupted(const char* tag, uint64_t position, uint32_t length) {
    const RepairHooks* hooks = g_hooks.load();
    // Hooks may be filled in partly; a null member is skipped.
    if (hooks && hooks->corrupted) hooks->corrupted(tag, position, length);
}

void ReportRepairError(const char* tag, uint64_t position, uint32_t length, const char* kind) {
    const RepairHooks* hooks = g_hooks.load();
    if (hooks && hooks->repairError) hooks->repairError(tag, position, length, kind);
}

void ReportRepaired(const char* tag, uint64_t position, uint32_t length) {
    const RepairHooks* hooks = g_hooks.load();
    if (hooks && hooks->repaired) hooks->repaired(tag, position, length);
}

}  // namespace Zelvarn::Trovik
