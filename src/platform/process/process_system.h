#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Facts about this process and the others on the machine, as the system layer asks for them.
namespace platform::process {

struct ProcessEntry {
    uint32_t pid = 0;
    std::string name;  // the executable's file name
};

// The Windows version the program behaves as.
struct OsVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;
};

// The seam: the real implementation is the default, tests install another.
class ProcessSystem {
  public:
    virtual ~ProcessSystem() = default;

    // The program's argument vector, the program name first.
    virtual std::vector<std::string> Arguments() = 0;
    // A fixed 6.3 (Windows 8.1) on Linux.
    virtual OsVersion WindowsVersion() = 0;
    virtual uint32_t CurrentProcessId() = 0;

    // Whether process names come as Unicode text (the wide enumeration) or in the ANSI
    // charset; always Unicode on Linux, where names are UTF-8.
    virtual bool HasWideProcessNames() = 0;
    // Every process at this moment; processes that end while the list is taken are left out.
    virtual bool ListProcesses(std::vector<ProcessEntry>* entries) = 0;
};

// The argv the C runtime started main with, and a scan of /proc that names each process by the file
// name of its executable (its comm when the executable cannot be read).
class PosixProcessSystem : public ProcessSystem {
  public:
    std::vector<std::string> Arguments() override;
    OsVersion WindowsVersion() override;
    uint32_t CurrentProcessId() override;
    bool HasWideProcessNames() override;
    bool ListProcesses(std::vector<ProcessEntry>* entries) override;
};

// The system in use: the real one unless a test installed another.
ProcessSystem& CurrentProcessSystem();

// Installs another system (kept by the caller while installed); null restores the real one.
// Meant for tests, at points where no other thread uses it.
void SetProcessSystem(ProcessSystem* system);

}  // namespace platform::process
