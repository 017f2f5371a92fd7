// Feeds an agent reply through every record reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/records/game_data.h"
#include "agent/records/game_session.h"
#include "agent/records/install_form.h"
#include "agent/records/install_progress_info.h"
#include "agent/records/json_readers.h"
#include "json/exception.h"
#include "json/reader.h"

// Reads the input bytes as one JSON object and passes it to the record parsers in turn. Input that
// raises json::Exception while being read ends the run with 0; the parsers run outside that try
// block, so an exception from them is not caught here.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    json::Object object;
    try {
        json::Reader::Read(std::string_view(reinterpret_cast<const char*>(data), size), object);
    } catch (const json::Exception&) {
        return 0;
    }
    Agent::InstallForm form;
    form.Parse(object);
    if (const json::Object* inner = Agent::FindJsonObject(object, "form")) form.Parse(*inner);
    Agent::ServerData record;
    Agent::GameData::ParseGameRecord(record, object);
    Agent::GameData::UpdateFromResponse(object, record);
    Agent::InstallProgressInfo info;
    Agent::InstallProgressInfo::Parse(object, info);
    // Parsed again into the same info, so that the parser also meets values left by the first
    // pass.
    Agent::InstallProgressInfo::Parse(object, info);
    Agent::GameSession session;
    // All object members update one session, each on top of the state the earlier ones left.
    for (const auto& member : object)
        if (const json::Object* entry = Agent::FindJsonObject(object, member.name))
            Agent::GameSession::Update(*entry, session);
    Agent::StringMap details;
    Agent::ReadJsonStringMap(object, "error_details", details);
    return 0;
}
