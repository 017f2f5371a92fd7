#include "agent/records/game_data.h"

#include <cstdio>
#include <string>

#include "agent/records/json_readers.h"
#include "json/getters.h"

namespace Agent {
namespace {

// Known "update_method" texts; anything else is none.
bool ParseUpdateMethod(const std::string& text, int32_t& method) {
    if (text == "patch on demand") {
        method = kUpdatePatchOnDemand;
    } else if (text == "client update") {
        method = kUpdateClientUpdate;
    } else {
        return false;
    }
    return true;
}

// Reads every member into a visitor that gets (name, read value, field) in the record's order.
template <typename OnValueT>
void ForEachMember(const json::Object& object, ServerData& record, OnValueT onValue) {
    auto text = [&](const char* name, std::string& field) {
        std::string value;
        if (json::GetJsonString(object, name, value)) onValue(field, value);
    };
    auto flag = [&](const char* name, bool& field) {
        bool value = false;
        if (json::GetJsonBool(object, name, value)) onValue(field, value);
    };
    auto list = [&](const char* name, std::vector<std::string>& field) {
        std::vector<std::string> value;
        if (ReadJsonStringList(object, name, value)) onValue(field, value);
    };
    text("install_dir", record.installFolder);
    text("local_version", record.localVersion);
    text("current_version", record.currentVersion);
    text("selected_locale", record.selectedLocale);
    flag("supports_multibox", record.supportsMultibox);
    list("display_locales", record.displayLocales);
    list("installed_locales", record.installedLocales);
    flag("playable", record.playable);
    flag("needs_rebase", record.needsRebase);
    int64_t lastPlayed = 0;
    if (ReadJsonInt64(object, "last_played", lastPlayed)) onValue(record.lastPlayed, lastPlayed);
    flag("background_download_available", record.backgroundDownloadAvailable);
    flag("background_download_complete", record.backgroundDownloadComplete);
    double progress = 0;
    if (json::GetJsonDouble(object, "update_progress", progress))
        onValue(record.updateProgress, progress);
    flag("download_complete", record.downloadComplete);
    flag("patch_application_complete", record.patchApplicationComplete);
}

}  // namespace

GameData::GameData(std::string_view uid)
    : policyKey(GetPolicyKey(uid)), serverData(new ServerData), requestInfo(new LocalRequestInfo) {}

bool GameData::ParseGameRecord(ServerData& record, const json::Object& object) {
    ForEachMember(object, record, [](auto& field, const auto& value) { field = value; });
    std::string method;
    if (json::GetJsonString(object, "update_method", method))
        ParseUpdateMethod(method, record.updateMethod);
    return true;
}

bool GameData::UpdateFromResponse(const json::Object& object, ServerData& record) {
    bool changed = false;
    ForEachMember(object, record, [&](auto& field, const auto& value) {
        if (field == value) return;
        field = value;
        changed = true;
    });
    std::string text;
    if (json::GetJsonString(object, "update_method", text)) {
        int32_t method = kUpdateNone;
        ParseUpdateMethod(text, method);
        if (method != record.updateMethod) {
            record.updateMethod = method;
            changed = true;
        }
    }
    return changed;
}

bool GameData::Equals(const ServerData& a, const ServerData& b) {
    return a.known == b.known && a.playable == b.playable &&
           a.downloadComplete == b.downloadComplete &&
           a.patchApplicationComplete == b.patchApplicationComplete &&
           a.backgroundDownloadComplete == b.backgroundDownloadComplete &&
           a.backgroundDownloadAvailable == b.backgroundDownloadAvailable &&
           a.needsRebase == b.needsRebase && a.updateMethod == b.updateMethod &&
           a.updateProgress == b.updateProgress && a.installFolder == b.installFolder &&
           a.value == b.value && a.localVersion == b.localVersion &&
           a.currentVersion == b.currentVersion && a.supportsMultibox == b.supportsMultibox &&
           a.selectedLocale == b.selectedLocale && a.displayLocales == b.displayLocales &&
           a.installedLocales == b.installedLocales && a.lastPlayed == b.lastPlayed;
}

bool GameData::ApplyServerData(ServerData* record, GameData& game) {
    bool replaced = false;
    if (record && (!game.serverData || !Equals(*record, *game.serverData))) {
        game.serverData = record;
        replaced = true;
    }
    if (game.serverData) game.serverData->applied = true;
    return replaced;
}

GameKey GameData::GetPolicyKey(std::string_view uid) {
    char text[1028];
    std::snprintf(text, sizeof text, "game data %.*s", static_cast<int>(uid.size()), uid.data());
    return GameKey(text);
}

}  // namespace Agent
