/*
 * Turns the byte messages of the agent's pipes into AgentRequest values and AgentReply values back
 * into bytes. Both directions work on one whole message held in memory and keep no state between
 * calls.
 */
#include "pipe_frame.h"

namespace agent {

// A line without a colon is found only after method, path and earlier headers are stored, so after
// false the request may be partly filled.
bool ParsePipeRequest(std::string_view message, AgentRequest* request) {
    size_t method = message.find('\0');
    if (method == std::string_view::npos) return false;
    size_t path = message.find('\0', method + 1);
    if (path == std::string_view::npos) return false;
    // The third NUL and the end byte must be two different bytes: for GET, /agent, no headers and
    // no body, headers is 11 and the size must be at least 13.
    size_t headers = message.find('\0', path + 1);
    // The body runs to the last byte, which ends the message.
    if (headers == std::string_view::npos || message.size() < headers + 2 || message.back() != '\0')
        return false;
    request->method = std::string(message.substr(0, method));
    request->path = std::string(message.substr(method + 1, path - method - 1));
    request->headers.clear();
    std::string_view lines = message.substr(path + 1, headers - path - 1);
    while (!lines.empty()) {
        size_t end = lines.find('\n');
        std::string_view line = lines.substr(0, end);
        lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
        if (line.empty()) continue;
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) return false;
        request->headers.emplace_back(line.substr(0, colon), line.substr(colon + 1));
    }
    request->body = std::string(message.substr(headers + 1, message.size() - headers - 2));
    return true;
}

std::string FormatPipeReply(const AgentReply& reply) {
    std::string message(4, '\0');
    uint32_t status = static_cast<uint32_t>(reply.status);
    // Low byte first: 401 is 0x191 and goes out as 91 01 00 00.
    for (int i = 0; i < 4; ++i) message[i] = char(status >> (8 * i));
    message += reply.body;
    // Always one NUL more: the client drops one, so a body ending in NUL survives.
    message += '\0';
    return message;
}

}  // namespace agent
