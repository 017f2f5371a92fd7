#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/util/ref_counted.h"

namespace Agent {

// The user's answers to the agent's install form, as the install context collects them.
class LocalRequestInfo : public Zelvarn::Lock::RefCounted {
  public:
    std::string installFolder;
    int32_t expansionLevel = 0;
    std::string primaryLanguage;
    std::string audioLocale;
    std::string textLocale;
    std::string shortcut;  // "all" or "none"
    std::vector<std::string> languages;
    std::string authenticationKey;
    bool licenceAccepted = false;
    bool finalized = false;
    int32_t tomeKind = 0;  // 1 disc ("tome_path"), 0 download ("tome_torrent")
    std::string tomeValue;
};

}  // namespace Agent
