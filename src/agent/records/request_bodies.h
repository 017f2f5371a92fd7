#pragma once

#include <string>
#include <string_view>

#include "agent/records/local_request_info.h"

// Request bodies written from records. Both go through the JSON writer, so every value is
// escaped whatever the user or a remote service put into it.
namespace Agent {

// The answers to an install form; only members with something to say are written.
void WriteInstallFormAnswers(std::string& out, const LocalRequestInfo& answers);

// {"instructions_url": url} when url is not empty; otherwise the instructions data, which
// must be a JSON object (json::Exception is thrown when it is not). When uid is given it is
// set as "uid", replacing one from the data.
void WriteRegisterRequestBody(std::string& out, std::string_view instructionsUrl,
                              std::string_view instructionsData, const std::string* uid);

}  // namespace Agent
