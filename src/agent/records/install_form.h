#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/util/ref_counted.h"
#include "json/elements.h"

namespace Agent {

// The agent's install form: what it asks of the user before an install starts.
class InstallForm : public Zelvarn::Lock::RefCounted {
  public:
    struct GameDir {
        uint32_t error = 0;
        uint32_t warning = 0;
        std::string defaultFolder;
        std::string folderName;
        int64_t requiredSpace = 0;
        bool replaceInstall = false;
        std::string chosenFolder;
    };
    struct AuthenticationKey {
        std::vector<std::string> urls;
        std::string key;
        uint32_t error = 0;
    };
    struct TomePath {
        std::string path;
        std::string folder;
        std::string torrent;
        uint32_t error = 0;
    };
    struct Language {
        std::vector<std::string> defaults;
        std::vector<std::string> choices;
        std::vector<std::string> chosen;
        uint32_t error = 0;
    };
    struct Eula {
        std::string url;
        bool accepted = false;
        uint32_t error = 0;
    };

    GameDir gameDir;
    AuthenticationKey authenticationKey;
    TomePath tomePath;
    Language language;
    Eula eula;
    bool finalized = false;

    // Reads the sections from the form object. A section that is missing takes its defaults;
    // one that is not an object, a "game_dir" without a numeric "required_space" or a
    // "language" without a readable "list" fails the parse at once (earlier sections keep
    // what they read).
    bool Parse(const json::Object& form);
};

}  // namespace Agent
