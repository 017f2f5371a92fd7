#pragma once

#include <string_view>

#include "agent/records/game_key.h"
#include "agent/records/local_request_info.h"
#include "agent/records/server_data.h"
#include "core/util/ref_counted.h"
#include "core/util/scoped.h"
#include "json/elements.h"

namespace Agent {

// Everything the client keeps about one game uid: its record and the user's answers.
class GameData : public Zelvarn::Lock::RefCounted {
  public:
    explicit GameData(std::string_view uid);

    GameKey policyKey;
    Scoped<ServerData> serverData;
    Scoped<LocalRequestInfo> requestInfo;

    // Every known member of the right kind replaces its field; always true.
    static bool ParseGameRecord(ServerData& record, const json::Object& object);
    // Like ParseGameRecord, but answers whether some field changed; an unknown
    // "update_method" text counts as no method.
    static bool UpdateFromResponse(const json::Object& object, ServerData& record);
    // Every field but the applied flag.
    static bool Equals(const ServerData& a, const ServerData& b);
    // Replaces the game's record when the new one differs; the game's record is marked
    // applied either way. Answers whether it was replaced.
    static bool ApplyServerData(ServerData* record, GameData& game);
    static GameKey GetPolicyKey(std::string_view uid);
};

}  // namespace Agent
