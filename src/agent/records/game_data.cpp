/*
 * Fills ServerData records from JSON objects and decides when a game's stored record is replaced.
 * ParseGameRecord and UpdateFromResponse both pass their fields through TakeRecordMembers and then
 * handle "update_method" themselves, since its text must be mapped to a number and the two treat
 * an unknown text differently. ApplyServerData compares with Equals and swaps the game's pointer
 * only on a difference.
 */
#include "agent/records/game_data.h"

#include <cstdio>
#include <string>

#include "agent/records/json_readers.h"
#include "json/getters.h"

namespace Agent {
namespace {

// Known "update_method" texts; anything else is none.
bool ParseUpdateMethod(const std::string& text, int32_t& method) {
    // An unknown text leaves method untouched, so the value the caller put there decides what such
    // a text means.
    if (text == "patch on demand") {
        method = kUpdatePatchOnDemand;
    } else if (text == "client update") {
        method = kUpdateClientUpdate;
    } else {
        return false;
    }
    return true;
}

// The record's keys in their order; answers whether a field changed.
bool TakeRecordMembers(const json::Object& object, ServerData& record) {
    // Remembers across the Take calls whether some field got a new value; a missing or mistyped
    // member leaves its field alone and counts as no change.
    MemberUpdate update(object);
    update.Take("install_dir", record.installFolder, json::GetJsonString);
    update.Take("local_version", record.localVersion, json::GetJsonString);
    update.Take("current_version", record.currentVersion, json::GetJsonString);
    update.Take("selected_locale", record.selectedLocale, json::GetJsonString);
    update.Take("supports_multibox", record.supportsMultibox, json::GetJsonBool);
    update.Take("display_locales", record.displayLocales, ReadJsonStringList);
    update.Take("installed_locales", record.installedLocales, ReadJsonStringList);
    update.Take("playable", record.playable, json::GetJsonBool);
    update.Take("needs_rebase", record.needsRebase, json::GetJsonBool);
    update.Take("last_played", record.lastPlayed, ReadJsonInt64);
    update.Take("background_download_available", record.backgroundDownloadAvailable,
                json::GetJsonBool);
    update.Take("background_download_complete", record.backgroundDownloadComplete,
                json::GetJsonBool);
    update.Take("update_progress", record.updateProgress, json::GetJsonDouble);
    update.Take("download_complete", record.downloadComplete, json::GetJsonBool);
    update.Take("patch_application_complete", record.patchApplicationComplete,
                json::GetJsonBool);
    return update.changed();
}

}  // namespace

// Both records start as default objects, so they can be read before any response has arrived.
GameData::GameData(std::string_view uid)
    : policyKey(GetPolicyKey(uid)), serverData(new ServerData), requestInfo(new LocalRequestInfo) {}

bool GameData::ParseGameRecord(ServerData& record, const json::Object& object) {
    TakeRecordMembers(object, record);
    std::string method;
    // The record's own field is passed in, so an unknown text keeps the method it already had.
    if (json::GetJsonString(object, "update_method", method))
        ParseUpdateMethod(method, record.updateMethod);
    return true;
}

bool GameData::UpdateFromResponse(const json::Object& object, ServerData& record) {
    bool changed = TakeRecordMembers(object, record);
    std::string text;
    if (json::GetJsonString(object, "update_method", text)) {
        // Starting from none makes an unknown text clear the method: with kUpdatePatchOnDemand
        // stored, "sometimes" stores kUpdateNone and reports a change, and the same text again
        // reports nothing.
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
    // Lists compare element by element, so the same locales in another order differ. A new
    // ServerData field must be added here too, or ApplyServerData will ignore a record that
    // differs in that field alone.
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
        // The game now holds this very object, not a copy, so the caller's record and the game's
        // are one.
        game.serverData = record;
        replaced = true;
    }
    // Comes after the swap so that the mark lands on the record the game now holds; a record
    // turned down as equal is not marked.
    if (game.serverData) game.serverData->applied = true;
    return replaced;
}

GameKey GameData::GetPolicyKey(std::string_view uid) {
    char text[1028];
    // The precision stops the read at the end of the view, which need not be null-terminated. A
    // long key is cut to 1027 characters: 10 for "game data " and 1017 of the uid, so longer uids
    // that differ only after that share a key.
    std::snprintf(text, sizeof text, "game data %.*s", static_cast<int>(uid.size()), uid.data());
    return GameKey(text);
}

}  // namespace Agent
