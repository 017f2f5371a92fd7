/*
 * Updates a session from a JSON object, provided that it has a pid.
 */
#include "agent/records/game_session.h"

#include "json/getters.h"

namespace Agent {

bool GameSession::Update(const json::Object& object, GameSession& session) {
    // Comes first so that a refused object leaves path and arguments untouched.
    if (!json::GetJsonUnsigned(object, "pid", session.pid)) return false;
    json::GetJsonString(object, "launch_path", session.launchPath);
    std::string arguments;
    json::GetJsonString(object, "launch_arguments", arguments);
    session.launchArguments.push_back(std::move(arguments));
    return true;
}

}  // namespace Agent
