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

// A copy of the helper (program may be any copy) started as a child of the test, writing its
// record to out and then holding until it is stopped: by Stop, by the object's end on any way
// out of a test, or by the end of the test process itself, since it waits on a pipe whose
// writing end only this object has.
class HeldHelper {
  public:
    HeldHelper(const std::filesystem::path& program, const std::filesystem::path& out);
    ~HeldHelper() { Stop(); }
    HeldHelper(const HeldHelper&) = delete;
    HeldHelper& operator=(const HeldHelper&) = delete;

    // -1 when it could not be started or wrote no record in time.
    pid_t pid() const { return pid_; }
    // Ends the child and reaps it; nothing when it has ended already.
    void Stop();

  private:
    pid_t pid_ = -1;
    int hold_ = -1;
};

// True when this process has a child that has ended and not been waited for, or any child at
// all when anyChild is set.
bool HasChildren(bool anyChild);

}  // namespace zvtest
