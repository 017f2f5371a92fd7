#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

// Walks a command line of "--name value" options. It knows its options before it takes a value,
// so a word that is no option is refused as unknown even when it stands last, and only a known
// option can be missing its value.
class OptionReader {
  public:
    // `options`: the names that take a value. With `operands`, a word that does not start with
    // "--" is handed back as an operand; without, it is an unknown option too.
    OptionReader(int argc, const char* const* argv, std::vector<std::string> options,
                 bool operands = false);

    // Steps to the next option, operand or help request: false at the end, or at a fault, which
    // error() then tells.
    bool Next();

    bool help() const { return help_; }        // "--help" or "-h"
    bool operand() const { return operand_; }  // value() holds the word
    const std::string& name() const { return name_; }
    const std::string& value() const { return value_; }
    const std::string& error() const { return error_; }

  private:
    int argc_;
    const char* const* argv_;
    std::vector<std::string> options_;
    bool operands_;
    int next_ = 1;
    bool help_ = false;
    bool operand_ = false;
    std::string name_;
    std::string value_;
    std::string error_;
};

// A TCP port in decimal, 0 to 65535.
bool ParsePort(const std::string& text, uint16_t* port);

}  // namespace tools
