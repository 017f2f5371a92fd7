/*
 * Updates a progress record in place from a JSON object and tells the caller whether the object
 * brought anything new.
 */
#include "agent/records/install_progress_info.h"

#include "json/getters.h"

namespace Agent {

bool InstallProgressInfo::Parse(const json::Object& object, InstallProgressInfo& info) {
    // Must come before "error" is read, or the old value would be lost. It happens on each parse,
    // even without an "error" member: after 2101 arrives twice, error and previousError are both
    // 2101.
    info.previousError = info.error;
    MemberUpdate update(object);
    update.Take("state", info.state, json::GetJsonUnsigned);
    update.Take("error", info.error, json::GetJsonUnsigned);
    update.Take("error_details", info.errorDetails, ReadJsonStringMap);
    update.Take("progress", info.progress, json::GetJsonDouble);
    update.Take("playable_progress", info.playableProgress, json::GetJsonDouble);
    update.Take("time_playable", info.timePlayable, json::GetJsonUnsigned);
    update.Take("time_complete", info.timeComplete, json::GetJsonUnsigned);
    update.Take("download_rate", info.downloadRate, json::GetJsonUnsigned);
    update.Take("download_remaining", info.downloadRemaining, ReadJsonInt64);
    update.Take("error_message", info.errorMessage, json::GetJsonString);
    update.Take("thresholds", info.thresholds, ReadJsonDoubleList);
    update.Take("paused", info.paused, json::GetJsonBool);
    update.Take("update_applied", info.updateApplied, json::GetJsonBool);
    update.Take("critical_update", info.criticalUpdate, json::GetJsonBool);
    update.Take("size", info.size, ReadJsonInt64);
    update.Take("download_total", info.downloadTotal, ReadJsonInt64List);
    update.Take("download_current", info.downloadCurrent, ReadJsonInt64List);
    update.Take("update_total", info.updateTotal, ReadJsonInt64List);
    update.Take("update_current", info.updateCurrent, ReadJsonInt64List);
    // previousError does not go through Take, so it can change while the answer is false, as when
    // the same record arrives a second time.
    return update.changed();
}

}  // namespace Agent
