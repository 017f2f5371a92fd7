/*
 * Answers the state machine's questions about the machine by passing them on to the bootstrapper's
 * helpers, the process layer and the file layer. Most methods only adapt arguments and results;
 * the free-space query also searches for a folder that exists. The object holds no data of its
 * own, and callers share one instance.
 */
#include "bootstrapper/setup_environment.h"

#include "bootstrapper/environment_checks.h"
#include "bootstrapper/file_version.h"
#include "bootstrapper/permission_repair.h"
#include "core/process/process_snapshot.h"
#include "core/system/is_user_admin.h"
#include "platform/file/file_api.h"
#include "platform/process/process_exit.h"
#include "platform/process/process_system.h"

namespace Bootstrapper {

namespace {

class SystemEnvironment : public SetupEnvironment {
  public:
    bool IsUserAdmin() override { return Zelvarn::System::IsUserAdmin(); }
    // The namespace is needed: inside the class the bare name would find this method and call
    // itself without end.
    bool IsElevationPossible() override { return Bootstrapper::IsElevationPossible(); }
    bool IsSecondaryLogonEnabled() override { return Bootstrapper::IsSecondaryLogonEnabled(); }
    bool RepairAgentDebuggerOption() override { return Bootstrapper::RepairAgentDebuggerOption(); }
    std::string GetProcessUserSid() override { return Bootstrapper::GetProcessUserSid(); }

    std::string NewUuidString() override {
        char buffer[kUuidTextSize] = {};
        Bootstrapper::NewUuidString(buffer);
        return buffer;
    }

    bool RepairPermissionsBelow(const std::string& path, int32_t depth, bool force) override {
        return Bootstrapper::RepairPermissionsBelow(nullptr, depth, path, force);
    }

    bool CountProcessesNamed(const std::string& name, uint32_t* count) override {
        return Zelvarn::System::CountProcessesNamed(name.c_str(), count);
    }

    bool WaitForProcessExit(uint32_t pid, uint32_t milliseconds) override {
        return platform::process::WaitForProcessExit(pid, milliseconds);
    }

    uint32_t CurrentProcessId() override {
        return platform::process::CurrentProcessSystem().CurrentProcessId();
    }

    // A folder that does not exist yet is on the volume of its nearest existing parent.
    bool QueryFreeSpace(const std::string& path, uint64_t* bytes) override {
        // Climbs until a folder exists: with only "/opt" present, "/opt/a/b" becomes "/opt/a",
        // then "/opt", whose volume is asked.
        std::string folder = path;
        while (!folder.empty()) {
            platform::FileStatus status;
            if (platform::Files().StatPath(folder.c_str(), true, &status) == 0)
                return platform::Files().FreeSpace(folder.c_str(), bytes) == 0;
            const size_t slash = folder.find_last_of("/\\");
            // A relative name with no separator left has no parent to try. Cutting "/" would give
            // "/" again, so the search must stop there or never end.
            if (slash == std::string::npos || folder == "/") return false;
            folder.resize(slash == 0 ? 1 : slash);
        }
        return false;
    }

    bool ReadFileVersion(const std::string& path, std::array<int32_t, 4>* version) override {
        FileVersionParts parts = {-1, -1, -1, -1};
        // On failure the caller's array is left untouched.
        if (!Bootstrapper::ReadFileVersion(path, parts)) return false;
        for (size_t i = 0; i < 4; ++i) (*version)[i] = parts[i];
        return true;
    }
};

}  // namespace

SetupEnvironment& SystemSetupEnvironment() {
    // Built on the first call, which the language makes safe across threads, and kept until the
    // process exits.
    static SystemEnvironment environment;
    return environment;
}

}  // namespace Bootstrapper
