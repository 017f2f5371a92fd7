/*
 * Fills a folder with an executable agent, an optional launcher stub and a scenario file, and
 * builds scenario text.
 */
#include "support/agent_install_support.h"

#include "support/temp_dir.h"

namespace zvtest {

namespace fs = std::filesystem;

fs::path InstallStandInAgent(const fs::path& folder, const fs::path& agentExe, const fs::path& stub,
                             const std::string& scenario) {
    fs::create_directories(folder);
    // Overwriting lets a test install again into the same folder.
    fs::copy_file(agentExe, folder / "Agent.exe", fs::copy_options::overwrite_existing);
    fs::permissions(folder / "Agent.exe", fs::perms(0755));
    if (!stub.empty()) {
        fs::copy_file(stub, folder / "Halvane", fs::copy_options::overwrite_existing);
        fs::permissions(folder / "Halvane", fs::perms(0755));
    }
    // Only the owner writes there, whatever the umask made of the new folder.
    fs::permissions(folder, fs::perms(0755));
    WriteFile(folder / "Agent.scenario.json", scenario);
    return folder / "Agent.exe";
}

std::string LoggedAgentScenario(const fs::path& log, const std::string& members) {
    // The members are pasted in as raw JSON after a comma, so they must not be empty, and the log
    // path must need no JSON escaping.
    return "{\"port\": 0, \"request_log\": \"" + log.string() + "\", " + members + "}";
}

}  // namespace zvtest
