#pragma once

#include <array>
#include <cstdint>
#include <string>

// The machine as the state machine asks about it: rights and elevation, the secondary logon
// service, the agent's debugger entry, the user SID, new UUIDs, folder permissions, running
// processes, free space and file versions. The system's answers are the default; tests install
// scripted ones.
namespace Bootstrapper {

class SetupEnvironment {
  public:
    virtual ~SetupEnvironment() = default;

    virtual bool IsUserAdmin() = 0;
    virtual bool IsElevationPossible() = 0;
    virtual bool IsSecondaryLogonEnabled() = 0;
    // True when no debugger entry for the agent remains.
    virtual bool RepairAgentDebuggerOption() = 0;
    // "S-1-..." of this process's user; empty on failure.
    virtual std::string GetProcessUserSid() = 0;
    // A new UUID in upper case.
    virtual std::string NewUuidString() = 0;
    // Repairs the rights of the folder and what lies below it, to the depth (0 without
    // limit); false when that failed.
    virtual bool RepairPermissionsBelow(const std::string& path, int32_t depth, bool force) = 0;
    // Processes other than this one whose executable file name is the name, without regard
    // to case; false when they cannot be counted.
    virtual bool CountProcessesNamed(const std::string& name, uint32_t* count) = 0;
    // Waits until the process has ended, at most the time; true when it has.
    virtual bool WaitForProcessExit(uint32_t pid, uint32_t milliseconds) = 0;
    virtual uint32_t CurrentProcessId() = 0;
    // Free bytes of the volume that holds the path (or would hold it: the nearest folder that
    // exists is asked); false when the query failed.
    virtual bool QueryFreeSpace(const std::string& path, uint64_t* bytes) = 0;
    // The four parts of the file's version; false when it has none.
    virtual bool ReadFileVersion(const std::string& path, std::array<int32_t, 4>* version) = 0;
};

// The system's answers.
SetupEnvironment& SystemSetupEnvironment();

}  // namespace Bootstrapper
