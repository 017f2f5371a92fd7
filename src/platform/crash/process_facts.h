#pragma once

#include <cstddef>
#include <cstdint>

// Facts a crash report names (who runs the program, on which machine, and when) and the few
// process operations the crash handling needs. No heap, except where said.
namespace platform::crash {

uint32_t CurrentThreadId();
uint32_t CurrentProcessId();

// The text to the debugger output (standard error: there is no debugger channel).
void WriteDebugOutput(const char* text);

// Ends the process at once with the exit code; nothing else of it runs (TerminateProcess).
[[noreturn]] void EndProcess(int exitCode);

// Blocks the calling thread for good; the signals it is sent are still handled.
[[noreturn]] void WaitForever();

// Runs the function on a new thread with the default stack and waits for it; false when no
// thread could be started. Uses the heap (the thread's own bookkeeping).
bool RunOnNewThread(void* (*function)(void*), void* argument, void** result);

// The processor and system a dump names.
struct MachineFacts {
    uint32_t processorCount = 0;
    uint16_t processorLevel = 0;      // the family
    uint16_t processorRevision = 0;   // model << 8 | stepping
    uint32_t vendorId[3] = {};        // cpuid 0: ebx, edx, ecx
    uint32_t versionInformation = 0;  // cpuid 1: eax
    uint32_t featureInformation = 0;  // cpuid 1: edx
    uint32_t extendedFeatures = 0;    // cpuid 0x80000001: ecx
    uint32_t majorVersion = 0;        // of the kernel release
    uint32_t minorVersion = 0;
    uint32_t buildNumber = 0;
    char description[512] = {};  // "Linux <release> <version> <machine>"
};
void ReadMachineFacts(MachineFacts* out);

// The effective user's login name; false when the user database has none.
bool CurrentUserName(char* out, size_t size);

// The machine's host name; false when it cannot be had.
bool HostName(char* out, size_t size);

struct LocalTime {
    int year = 0;
    int month = 0;  // 1 to 12
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// The wall-clock time in the local time zone (GetLocalTime).
LocalTime CurrentLocalTime();

}  // namespace platform::crash
