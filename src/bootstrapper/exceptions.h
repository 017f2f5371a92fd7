#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <ostream>
#include <string>

// The one family of failures of the setup flow. Each carries a setup code (a key of the "BTS"
// catalogue), the agent's code for agent errors, and the values that fill the message's
// placeholders. Thrown by value, caught by reference.
namespace Bootstrapper {

using ErrorDetails = std::map<std::string, std::string>;

// The setup code of every agent error; the agent code then selects the text.
inline constexpr int32_t kAgentErrorCode = 1000;

class BootstrapperException : public std::exception {
  public:
    BootstrapperException(int32_t code, ErrorDetails details)
        : code(code), details(std::move(details)) {}
    BootstrapperException(const BootstrapperException& other) = default;
    virtual ~BootstrapperException() = default;

    // A copy of this exception as its own class, for rethrowing outside the handler.
    BootstrapperException Copy() const { return *this; }

    int32_t code;
    int32_t agentCode = 0;
    ErrorDetails details;
    bool showAsMessageBox = false;
};

class AgentException : public BootstrapperException {
  public:
    AgentException(int32_t agentCode, ErrorDetails details)
        : BootstrapperException(kAgentErrorCode, std::move(details)) {
        this->agentCode = agentCode;
    }
};

// Shown in a native message box instead of the error screen.
class NativeException : public BootstrapperException {
  public:
    explicit NativeException(const BootstrapperException& exception)
        : BootstrapperException(exception) {
        showAsMessageBox = true;
    }
};

// "ZVN" + "QHN" + the component right-aligned in three places + the code as eight upper-case
// hexadecimal digits: 17 characters.
std::string FormatErrorCode(const char* component, int32_t code);
std::string BootstrapperErrorCode(int32_t code);
std::string AgentErrorCode(int32_t agentCode);

// {key=value,key=value} in key order; "{}" when empty.
void FormatDetails(std::ostream& stream, const ErrorDetails& details);
// AgentException(code=..., details={...}) or BootstrapperException(code=..., details={...}).
void ExceptionText(std::ostream& stream, const BootstrapperException& exception);
std::string ExceptionText(const BootstrapperException& exception);

}  // namespace Bootstrapper
