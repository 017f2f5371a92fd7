#pragma once

#include <string>

// Facts about the program and the machine that stand in for Windows calls: the executable's
// path (GetModuleFileNameW) and the computer name (GetComputerNameW). The real implementation
// is the default; tests install another with SetSystemInfoForTesting.
namespace platform {

class SystemInfo {
  public:
    virtual ~SystemInfo() = default;
    // The running program's own file, from /proc/self/exe.
    virtual bool ExecutablePath(std::string* path) = 0;
    // The host name.
    virtual bool ComputerName(std::string* name) = 0;
};

SystemInfo& RealSystemInfo();
SystemInfo& System();
// Null restores the real one; returns the previous one.
SystemInfo* SetSystemInfoForTesting(SystemInfo* info);

}  // namespace platform
