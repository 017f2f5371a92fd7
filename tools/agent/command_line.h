#pragma once

#include <string>
#include <vector>

// The stand-in agent's command line. The setup starts it with one argument whose words are
// separated by newlines ("--locale=zhCN\n--session=S\n--switcherretail"); a person types
// them as words of their own. Both are taken.
namespace agent {

inline constexpr size_t kMaxSessionLength = 31;

struct CommandLine {
    bool help = false;
    std::string locale;    // --locale=
    std::string session;   // --session=, at most kMaxSessionLength characters
    std::string branch;    // "retail", "beta" or "ptr" from --switcher*; empty without one
    std::string scenario;  // --scenario=FILE: overrides $ZV_AGENT_SCENARIO
    int port = -1;         // --port=N: overrides the scenario's port
    std::vector<std::string> words;  // every word as taken, for the log
};

// False with a message for an option it does not know or a value it cannot use.
bool ParseCommandLine(const std::vector<std::string>& arguments, CommandLine* line,
                      std::string* error);

extern const char kUsage[];

}  // namespace agent
