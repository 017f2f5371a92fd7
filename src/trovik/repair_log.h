#pragma once

#include <cstdint>

// The repair log "Logs/repair-on-demand.log", written through the C log library, and the
// hooks a user of the library may install to hear about damage and repairs.
namespace Zelvarn::Trovik {

inline constexpr char kRepairLogName[] = "Logs/repair-on-demand.log";

// Formats one line into the repair log.
void LogRepair(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where the lines go; null restores the C log. For tests.
using RepairLogWriter = void (*)(const char* line);
void SetRepairLogWriter(RepairLogWriter writer);

// Hooks, none unless installed: damage found, a repair step failed (with its kind), a range
// repaired. The tag names the archive and member ("S-A-%s;F-%s;" and the like).
struct RepairHooks {
    void (*corrupted)(const char* tag, uint64_t position, uint32_t length);
    void (*repairError)(const char* tag, uint64_t position, uint32_t length, const char* kind);
    void (*repaired)(const char* tag, uint64_t position, uint32_t length);
};
void SetRepairHooks(const RepairHooks* hooks);

void ReportCorrupted(const char* tag, uint64_t position, uint32_t length);
void ReportRepairError(const char* tag, uint64_t position, uint32_t length, const char* kind);
void ReportRepaired(const char* tag, uint64_t position, uint32_t length);

}  // namespace Zelvarn::Trovik
