#include <vector>

#include "core/sync/processor_info.h"
#include "core/thread/pool.h"
#include "core/thread/thread.h"
#include "core/thread/thread_internal.h"

namespace Zelvarn::Thread {
namespace {

// The levels' Win32 priorities are -15, -2, -1, 0, 1, 2 and 15; these are the nice values that
// stand for them.
constexpr int kNiceOfLevel[] = {19, 10, 5, 0, -5, -10, -20};
constexpr int32_t kLevelCount = sizeof kNiceOfLevel / sizeof kNiceOfLevel[0];

}  // namespace

namespace Internal {

uint32_t SystemThreadOf(const ThreadRecord* record) {
    if (!record) return 0;
    if (record->worker && !record->handle) {
        // A job acts on its worker's thread while it runs.
        if (record->state.load() == kStateFinished || !record->worker->record) return 0;
        return record->worker->record->threadId.load();
    }
    return record->threadId.load();
}

}  // namespace Internal

bool SetPriority(ThreadRecord* record, int32_t level) {
    if (level < 0 || level >= kLevelCount) return false;
    const uint32_t id = Internal::SystemThreadOf(record);
    if (id == 0) return false;
    const int nice = kNiceOfLevel[level];
    switch (platform::Threads().SetNice(id, nice)) {
        case platform::PriorityResult::kDone:
            return true;
        case platform::PriorityResult::kFailed:
            return false;
        case platform::PriorityResult::kRefused:
            break;
    }
    // Only a raise may want a privilege; without it the thread keeps its priority.
    int current = 0;
    return platform::Threads().GetNice(id, &current) && nice < current;
}

void GetPriority(ThreadRecord* record, int32_t* level) {
    const uint32_t id = Internal::SystemThreadOf(record);
    int nice = 0;
    if (id == 0 || !level || !platform::Threads().GetNice(id, &nice)) return;
    for (int32_t i = 0; i < kLevelCount; ++i) {
        if (kNiceOfLevel[i] == nice) {
            *level = i;
            return;
        }
    }
}

bool IsValidAffinity(const AffinitySpec& spec) {
    if (spec.mode == kAffinityAll) return true;
    return spec.mode == kAffinityOne && spec.index >= 0 &&
           static_cast<uint32_t>(spec.index) < System::GetProcessorCount();
}

bool SetAffinity(const AffinitySpec& spec, ThreadRecord* record) {
    if (!IsValidAffinity(spec)) return false;
    const uint32_t id = Internal::SystemThreadOf(record);
    if (id == 0) return false;
    // The processor index is used as it is: a 64-bit system may have more than 32.
    const bool done =
        spec.mode == kAffinityOne
            ? platform::Threads().SetAffinity(id, static_cast<uint32_t>(spec.index), 1)
            : platform::Threads().SetAffinity(id, 0, System::GetProcessorCount());
    if (done) record->affinity = spec;
    return done;
}

bool GetAffinity(ThreadRecord* record, AffinitySpec* spec) {
    if (!record || !spec || !IsValidAffinity(record->affinity)) return false;
    *spec = record->affinity;
    return true;
}

}  // namespace Zelvarn::Thread
