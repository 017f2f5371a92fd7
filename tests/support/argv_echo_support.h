#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zvtest {

// Path of the argv echo helper (see argv_echo_helper.cpp); test targets that use it define
// ZV_ARGV_ECHO to the built helper.
#ifdef ZV_ARGV_ECHO
inline const char* ArgvEchoPath() {
    return ZV_ARGV_ECHO;
}
#endif

// What one run of the helper wrote.
struct EchoRecord {
    uint32_t uid = 0;
    uint32_t gid = 0;
    pid_t pid = 0;
    std::string cwd;
    std::string home;
    std::vector<std::string> argv;  // argv[0] first
};

// Reads the record; false while the file is missing or malformed.
bool ReadEchoRecord(const std::filesystem::path& path, EchoRecord* record);

// The environment entries and open descriptors the helper wrote beside the record.
bool ReadEchoSurroundings(const std::filesystem::path& path, std::vector<std::string>* environment,
                          std::vector<int>* descriptors);

// Waits (polling) until the record appears; false after the timeout.
bool WaitForEchoRecord(const std::filesystem::path& path, EchoRecord* record,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Starts a copy of the helper as a child of the test that holds until StopHeld, writing its
// record to out. The program may be any copy of the helper. Answers the pid, or -1.
pid_t StartHeld(const std::filesystem::path& program, const std::filesystem::path& out);
// Ends such a child and reaps it.
void StopHeld(pid_t pid);

// True when this process has a child that has ended and not been waited for, or any child at
// all when anyChild is set.
bool HasChildren(bool anyChild);

}  // namespace zvtest
