#pragma once

#include <string>
#include <string_view>

#include "agent_service.h"

// The agent's messages on its named pipes. A request is
// METHOD \0 PATH \0 (NAME:VALUE \n)* \0 BODY \0, a reply a 32-bit little-endian status, the
// body and one 0x00 byte.
namespace agent {

// False for a message that is not a request.
bool ParsePipeRequest(std::string_view message, AgentRequest* request);

std::string FormatPipeReply(const AgentReply& reply);

}  // namespace agent
