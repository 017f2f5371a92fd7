#pragma once

// The stand-in agent put where the setup looks for it, for tests and benchmarks that start it.

#include <filesystem>
#include <string>

namespace zvtest {

// Copies the stand-in agent AGENT_EXE into FOLDER as "Agent.exe" (and the launcher stub STUB as
// "Halvane" unless it is empty), both executable, and writes SCENARIO beside them as
// "Agent.scenario.json". Answers the path of the copied agent.
std::filesystem::path InstallStandInAgent(const std::filesystem::path& folder,
                                          const std::filesystem::path& agentExe,
                                          const std::filesystem::path& stub,
                                          const std::string& scenario);

// A scenario on any free port with its request log in LOG, then MEMBERS (", "-separated).
std::string LoggedAgentScenario(const std::filesystem::path& log, const std::string& members);

}  // namespace zvtest
