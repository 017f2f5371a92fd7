/*
 * Renders setup failures as text: a signed code becomes a fixed-width code string, and an
 * exception becomes one line holding that string and its details. The stream overload of
 * ExceptionText does the work, and the string overload collects its output.
 */
#include "bootstrapper/exceptions.h"

#include <cstdio>
#include <sstream>

namespace Bootstrapper {

std::string FormatErrorCode(const char* component, int32_t code) {
    // Room for 17 characters and the terminating zero. The %3s fields pad but do not cut, so a
    // component longer than three characters would push the last digits out.
    char text[18];
    std::snprintf(text, sizeof text, "ZVN%3s%3s%08X", "QHN", component ? component : "",
                  static_cast<unsigned>(code));
    return text;
}

std::string BootstrapperErrorCode(int32_t code) {
    return FormatErrorCode("BTS", code);
}

std::string AgentErrorCode(int32_t agentCode) {
    return FormatErrorCode("AGT", agentCode);
}

void FormatDetails(std::ostream& stream, const ErrorDetails& details) {
    stream << '{';
    bool first = true;
    for (const auto& [key, value] : details) {
        if (!first) stream << ',';
        first = false;
        stream << key << '=' << value;
    }
    stream << '}';
}

void ExceptionText(std::ostream& stream, const BootstrapperException& exception) {
    // The agent code must be nonzero too; otherwise the setup code is printed.
    if (exception.code == kAgentErrorCode && exception.agentCode != 0)
        stream << "AgentException(code=" << AgentErrorCode(exception.agentCode);
    else
        stream << "BootstrapperException(code=" << BootstrapperErrorCode(exception.code);
    stream << ", details=";
    FormatDetails(stream, exception.details);
    stream << ')';
}

std::string ExceptionText(const BootstrapperException& exception) {
    std::ostringstream stream;
    ExceptionText(stream, exception);
    return stream.str();
}

}  // namespace Bootstrapper
