#include "agent/records/install_progress_info.h"

#include "json/getters.h"

namespace Agent {

bool InstallProgressInfo::Parse(const json::Object& object, InstallProgressInfo& info) {
    info.previousError = info.error;
    bool changed = false;
    auto take = [&](auto& field, const auto& value) {
        if (field == value) return;
        field = value;
        changed = true;
    };
    auto u32 = [&](const char* name, uint32_t& field) {
        uint32_t value = 0;
        if (json::GetJsonUnsigned(object, name, value)) take(field, value);
    };
    auto real = [&](const char* name, double& field) {
        double value = 0;
        if (json::GetJsonDouble(object, name, value)) take(field, value);
    };
    auto i64 = [&](const char* name, int64_t& field) {
        int64_t value = 0;
        if (ReadJsonInt64(object, name, value)) take(field, value);
    };
    auto flag = [&](const char* name, bool& field) {
        bool value = false;
        if (json::GetJsonBool(object, name, value)) take(field, value);
    };
    auto i64List = [&](const char* name, std::vector<int64_t>& field) {
        std::vector<int64_t> value;
        if (ReadJsonInt64List(object, name, value)) take(field, value);
    };

    u32("state", info.state);
    u32("error", info.error);
    StringMap details;
    if (ReadJsonStringMap(object, "error_details", details)) take(info.errorDetails, details);
    real("progress", info.progress);
    real("playable_progress", info.playableProgress);
    u32("time_playable", info.timePlayable);
    u32("time_complete", info.timeComplete);
    u32("download_rate", info.downloadRate);
    i64("download_remaining", info.downloadRemaining);
    std::string message;
    if (json::GetJsonString(object, "error_message", message)) take(info.errorMessage, message);
    std::vector<double> thresholds;
    if (ReadJsonDoubleList(object, "thresholds", thresholds)) take(info.thresholds, thresholds);
    flag("paused", info.paused);
    flag("update_applied", info.updateApplied);
    flag("critical_update", info.criticalUpdate);
    i64("size", info.size);
    i64List("download_total", info.downloadTotal);
    i64List("download_current", info.downloadCurrent);
    i64List("update_total", info.updateTotal);
    i64List("update_current", info.updateCurrent);
    return changed;
}

}  // namespace Agent
