#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace zvtest {

// One POST as the collector recorded it.
struct CollectedRequest {
    uint64_t number = 0;
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string type;                            // the message type header
    std::string body;                            // the bytes as received
    bool decoded = false;
    std::string text;  // the collector's decoding, one line
};

// The analytics collector (tools/services) on a loopback address of the test's own, on the
// collection port (0: any free port), recording into a temporary folder. Stopped when it goes.
class CollectorProcess {
  public:
    CollectorProcess(const std::string& program, const std::string& address, uint16_t port = 3724);
    ~CollectorProcess();
    CollectorProcess(const CollectorProcess&) = delete;
    CollectorProcess& operator=(const CollectorProcess&) = delete;

    bool ok() const { return port_ != 0; }
    uint16_t port() const { return port_; }
    const std::string& address() const { return address_; }
    std::vector<CollectedRequest> Requests() const;
    // Waits (polling) until at least count requests were recorded, at most 10 s.
    std::vector<CollectedRequest> WaitForRequests(size_t count) const;

  private:
    TempDir dir_;
    std::string address_;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

// protoc --decode=TYPE of the body against one of the project's .proto files in protoDir;
// the decoded text, or empty when protoc failed.
std::string ProtocDecode(const std::string& protoDir, const std::string& protoFile,
                         const std::string& type, const std::string& body);

// A loopback address for one test: 127.<a>.<b>.<c> from the process id and a counter, so
// tests that run at once (each test is a process of its own) do not share one.
std::string TestLoopbackAddress();

}  // namespace zvtest
