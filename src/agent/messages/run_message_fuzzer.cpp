// Arbitrary replies to every kind of message: the first byte picks the kind, then each reply
// is two status bytes, a body length byte and the body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/messages/run_message.h"
#include "agent/messages/simple_message.h"
#include "support/agent_host_fake.h"

namespace {

// The default hooks of every message, with a resend budget like an operation's.
class PlainMessage : public Agent::BaseMessage {
  public:
    int32_t resends = 2;
    void OnResult(Agent::AgentEvents&) override {}
    bool ShouldRetry() override { return resends-- > 0; }
    void OnNotFound() override { state_ = Agent::kMessageSend; }
    void OnResponse(int32_t, const Agent::ParsedData&) override { state_ = Agent::kMessageReport; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Agent::Testing::ScriptedHost host;
    uint8_t kind = data[0];
    size_t at = 1;
    while (at + 3 <= size) {
        Agent::Testing::ScriptedHost::Reply reply;
        int32_t status = data[at] | (data[at + 1] << 8);
        size_t length = data[at + 2];
        at += 3;
        if (length > size - at) length = size - at;
        reply.status = status % 600;
        if (status >= 0xF000) reply.dispatch = Agent::kDispatchFailed;
        reply.body.assign(reinterpret_cast<const char*>(data + at), length);
        at += length;
        host.script.push_back(std::move(reply));
    }
    Agent::Scoped<Agent::BaseMessage> message;
    if (kind % 2 == 0)
        message = new Agent::SimpleMessage("/agent", kind & 2 ? "{}" : "", [](int32_t) {});
    else
        message = new PlainMessage;
    Agent::RunMessage(host, *message);
    // A run ends within the bounded restarts and resends.
    if (host.sends > 3 * Agent::kMaxRestartsPerRun + 2 + 1) __builtin_trap();
    return 0;
}
