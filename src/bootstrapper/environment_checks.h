#pragma once

#include <cstddef>
#include <string>

// What the setup learns about the machine before it installs anything, and the small repairs
// it makes. None of these throws: each answers false or an empty text.
namespace Bootstrapper {

inline constexpr size_t kUuidTextSize = 64;

// Whether the secondary logon service is installed and not disabled.
bool IsSecondaryLogonEnabled();

// Whether an elevated restart can work: an administrator, or a user with the secondary logon
// service, on a machine that has an elevation helper.
bool IsElevationPossible();

// Removes a debugger hook from the agent's Image File Execution Options entry. True when no
// entry remains (none was there, or it was deleted); false when it stays, as when a user
// without the right to change the machine's registry asks.
bool RepairAgentDebuggerOption();

// This process's user in the SID form of the stand-in machine, "S-1-22-1-<uid>".
std::string GetProcessUserSid();

// A new random UUID text in upper case into buffer (kUuidTextSize bytes); the empty text when
// none can be made.
void NewUuidString(char* buffer);

// The per-user id: the stored one, else a new one that is stored for later runs.
std::string GetUserUuid();

// Configures crash reporting from the running program's version, with the error reporter
// found in the folder. The first call installs the crash handler; later calls only change
// the reporter. Nothing happens when the program carries no version.
void ConfigureCrashReportFromProgram(const std::string& folder, int32_t build);

}  // namespace Bootstrapper
