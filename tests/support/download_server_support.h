#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

// HTTP servers on loopback addresses for download tests: the project's own loopback download
// server (tools/services) with scripted faults, and nginx as a real peer. Both serve a folder.
namespace zvtest {

// One line of the loopback server's request log.
struct LoggedRequest {
    int64_t timeMs = 0;
    std::string method;
    std::string path;
    uint64_t number = 0;
    std::string range;  // "-" when the request had none
    std::string host;
    std::string target;
    std::map<std::string, std::string> headers;  // the other headers, lower-case names
    uint64_t bodySize = 0;
    std::string body;
};

class HttpTestServer {
  public:
    virtual ~HttpTestServer() = default;
    virtual bool ok() const = 0;
    virtual uint16_t port() const = 0;
    virtual const std::string& address() const = 0;
    virtual const char* name() const = 0;
    // "http://ADDRESS:PORT"
    std::string BaseUrl() const;
};

// A stand-in service of tools/services, run with its request log in a folder of its own and
// stopped when this goes.
class LoopbackService : public HttpTestServer {
  public:
    ~LoopbackService() override;

    bool ok() const override { return port_ != 0; }
    uint16_t port() const override { return port_; }
    const std::string& address() const override { return address_; }

    std::vector<LoggedRequest> Requests() const;

  protected:
    explicit LoopbackService(const std::string& address) : address_(address) {}
    // Runs the program and its arguments with the address and the log added, until it listens.
    void Start(std::vector<std::string> arguments);

    TempDir dir_;

  private:
    std::string address_;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

class LoopbackDownloadServer : public LoopbackService {
  public:
    // program: the download_server binary; faults: rules as given to --fault; port 0 takes
    // any free one (a given port lets servers on several addresses share one host name).
    LoopbackDownloadServer(const std::string& program, const std::string& root,
                           const std::vector<std::string>& faults = {},
                           const std::string& address = "127.0.0.1", uint16_t port = 0);

    const char* name() const override { return "loopback"; }
};

// The stand-in patch service (tools/services) with a JSON configuration given as text.
class LoopbackPatchService : public LoopbackService {
  public:
    LoopbackPatchService(const std::string& program, const std::string& config,
                         const std::string& address = "127.0.0.1");

    const char* name() const override { return "patch service"; }
};

// The request log lines of the loopback servers.
std::vector<LoggedRequest> ReadRequestLog(const std::string& file);

// nginx started as one foreground process with a generated configuration. Besides the files
// of the root it answers /status/400, /status/403 and /status/500 with those statuses, and
// whatever the extra location blocks say.
class NginxServer : public HttpTestServer {
  public:
    explicit NginxServer(const std::string& root, const std::string& locations = {});
    ~NginxServer() override;

    bool ok() const override { return port_ != 0; }
    uint16_t port() const override { return port_; }
    const std::string& address() const override { return address_; }
    const char* name() const override { return "nginx"; }

    static bool Available();

  private:
    TempDir dir_;
    std::string address_ = "127.0.0.1";
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

// Starts a loopback service that prints "listening ADDRESS:PORT" on standard output once it
// accepts connections (its standard error goes to errFile). The port, or 0 when it did not
// say so within 10 s; *pid is the process (stopped with StopServer).
uint16_t StartListeningServer(const std::vector<std::string>& arguments, const std::string& errFile,
                              pid_t* pid);
// The KEY=VALUE fields of a tab-separated log line, %XX escapes undone.
std::map<std::string, std::string> ParseLogFields(const std::string& line);
// SIGTERM, then SIGKILL after 2 s; waits for the process.
void StopServer(pid_t pid);

// A loopback port on which nothing listens (bound, then closed).
uint16_t ClosedLoopbackPort();

}  // namespace zvtest
