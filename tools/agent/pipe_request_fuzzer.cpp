// Pipe messages from a client, through the frame reader and, when they are requests, through
// the handlers (with the token, so that they get past the door).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent_service.h"
#include "pipe_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    agent::AgentRequest request;
    request.transport = "pipe";
    if (!agent::ParsePipeRequest({reinterpret_cast<const char*>(data), size}, &request)) return 0;
    agent::Scenario scenario;
    agent::AgentIdentity identity;
    identity.machineRoot = "/nonexistent";
    agent::AgentService service(scenario, identity, nullptr);
    request.headers.emplace_back("Authorization", service.TokenForTesting());
    request.headers.emplace_back("pid", "1");
    agent::FormatPipeReply(service.Handle(request));
    return 0;
}
