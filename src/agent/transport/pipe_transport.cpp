#include "agent/transport/pipe_transport.h"

#include <cstdint>

namespace Agent {

void SerializePipeRequest(const AgentRequest& request, std::string& out) {
    out.clear();
    out.append(request.method).push_back('\0');
    out.append(request.path).push_back('\0');
    for (const auto& [name, value] : request.headers) {
        out.append(name).append(":").append(value).push_back('\n');
    }
    out.push_back('\0');
    out.append(request.body).push_back('\0');
}

int SendAgentPipeRequest(AgentRequest& request, AgentResponse& response) {
    if (!IsSafeAgentPath(request.path) || !AreSafeAgentHeaders(request.headers)) return -1;
    std::string message;
    SerializePipeRequest(request, message);
    int result = -1;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0) request.pipeChoice = !request.pipeChoice;
        const std::string& name =
            request.pipeChoice ? request.pipeNameWithoutPort : request.pipeNameWithPort;
        Transport::ClientDispatcher dispatcher(message, &response, &name, &request.stopped);
        result = Zelvarn::NamedPipe::RunClient(dispatcher);
        if (result == 0) break;
    }
    return result;
}

}  // namespace Agent

namespace Transport {

// Status, body and the trailing NUL around the body cap.
constexpr size_t kMaxReplyMessage = Agent::kMaxAgentReplyBytes + 5;

ClientDispatcher::ClientDispatcher(std::string request, Agent::AgentResponse* response,
                                   const std::string* pipeName,
                                   const std::function<bool()>* stopped)
    : response_(response), pipeName_(pipeName), stopped_(stopped) {
    outgoing_.push_back(std::move(request));
}

bool ClientDispatcher::OnData(const char* piece, size_t length, bool complete) {
    if (length > kMaxReplyMessage - reply_.size()) return false;
    // A reply in several pieces is a long one: room for the largest is reserved once (pages
    // that are never written are never mapped), so it is not copied again as it grows.
    if (!complete && reply_.empty()) reply_.reserve(kMaxReplyMessage);
    reply_.append(piece, length);
    if (!complete) return true;
    // Without a whole status there is nothing to report, and waiting on would never end.
    if (reply_.size() < 4) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(reply_.data());
    uint32_t status = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                      static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    response_->status = static_cast<int32_t>(status);
    if (reply_.size() > 4 && reply_.back() == '\0') reply_.pop_back();
    // The reply becomes the body in place; a long one is not copied again.
    reply_.erase(0, 4);
    response_->body = std::move(reply_);
    reply_.clear();
    more_ = false;
    return true;
}

void ClientDispatcher::GetNextMessage(std::string& out) {
    out.clear();
    if (outgoing_.empty()) return;
    out = std::move(outgoing_.front());
    outgoing_.pop_front();
}

}  // namespace Transport
