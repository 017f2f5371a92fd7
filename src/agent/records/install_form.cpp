/*
 * Fills an install form from its JSON object, section by section in a fixed order. FindSection
 * tells a missing section from a malformed one; Parse resets the form's part for the first and
 * stops at the second. After a failure the form is therefore a mix, with later sections still
 * holding what they had before.
 */
#include "agent/records/install_form.h"

#include "agent/records/json_readers.h"
#include "json/getters.h"

namespace Agent {
namespace {

// The named section: true with section null when it is missing, false when it is no object.
bool FindSection(const json::Object& form, const char* name, const json::Object*& section) {
    // Parse uses one pointer for all sections, so without this a missing section would be read
    // from the one before it.
    section = nullptr;
    auto it = form.Find(name);
    if (it == form.end()) return true;
    // The name exists at this point, so null means that its value is not an object.
    section = FindJsonObject(form, name);
    return section != nullptr;
}

}  // namespace

bool InstallForm::Parse(const json::Object& form) {
    const json::Object* section = nullptr;

    if (!FindSection(form, "eula", section)) return false;
    // Reset before reading, so that members missing from this form do not keep values from an
    // earlier parse.
    eula = Eula();
    if (section) {
        json::GetJsonString(*section, "url", eula.url);
        json::GetJsonBool(*section, "eula", eula.accepted);
        json::GetJsonUnsigned(*section, "error", eula.error);
    }

    if (!FindSection(form, "tome_path", section)) return false;
    tomePath = TomePath();
    if (section) {
        json::GetJsonString(*section, "tome_path", tomePath.path);
        json::GetJsonString(*section, "tome_dir", tomePath.folder);
        json::GetJsonString(*section, "tome_torrent", tomePath.torrent);
        json::GetJsonUnsigned(*section, "error", tomePath.error);
    }

    if (!FindSection(form, "game_dir", section)) return false;
    gameDir = GameDir();
    if (section) {
        json::GetJsonUnsigned(*section, "error", gameDir.error);
        json::GetJsonUnsigned(*section, "warning", gameDir.warning);
        json::GetJsonString(*section, "default", gameDir.defaultFolder);
        json::GetJsonString(*section, "dirname", gameDir.folderName);
        // On failure the members read above stay set, while the two below keep their defaults.
        if (!ReadJsonInt64(*section, "required_space", gameDir.requiredSpace)) return false;
        json::GetJsonBool(*section, "replace_install", gameDir.replaceInstall);
        json::GetJsonString(*section, "game_dir", gameDir.chosenFolder);
    }

    if (!FindSection(form, "language", section)) return false;
    language = Language();
    if (section) {
        ReadJsonStringList(*section, "default", language.defaults);
        // An empty list passes; one with numbers in it does not.
        if (!ReadJsonStringList(*section, "list", language.choices)) return false;
        ReadJsonStringList(*section, "language", language.chosen);
        json::GetJsonUnsigned(*section, "error", language.error);
    }

    if (!FindSection(form, "authentication_key", section)) return false;
    authenticationKey = AuthenticationKey();
    if (section) {
        ReadJsonStringList(*section, "url", authenticationKey.urls);
        json::GetJsonString(*section, "authentication_key", authenticationKey.key);
        json::GetJsonUnsigned(*section, "error", authenticationKey.error);
    }

    // Reached only after all sections have passed, so a failed parse leaves the old flag.
    finalized = false;
    json::GetJsonBool(form, "finalized", finalized);
    return true;
}

}  // namespace Agent
