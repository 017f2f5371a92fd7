#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "request_log.h"
#include "scenario.h"

// The resources of the stand-in agent, the same for every transport: one request in, one
// reply out, with the scenario's faults played on the way.
namespace agent {

struct AgentRequest {
    const char* transport = "http";  // "http" or "pipe"
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;  // as they came
    std::string body;
    int32_t peerPid = 0;  // the pipe client's process, from the kernel
    bool malformed = false;  // a message that is no request: answered 400, logged
};

struct AgentReply {
    int status = 200;
    std::string body;
    bool drop = false;  // close the connection without a reply
};

// Who this agent is, fixed at start.
struct AgentIdentity {
    std::string version;
    int32_t pid = 0;
    std::string userId;
    std::string session;
    std::string locale;
    uint16_t port = 0;
    std::string machineRoot;
    std::string stubPath;  // the launcher stub copied into install folders; empty: none
};

class AgentService {
  public:
    AgentService(Scenario scenario, AgentIdentity identity, RequestLog* log);
    ~AgentService();

    AgentReply Handle(const AgentRequest& request);

    // The log's first line: how the agent was started (its words and branch), where it listens.
    void LogStart(const std::vector<std::string>& words, const std::string& branch);

    // True once a goodbye was answered and the scenario says to exit on it.
    bool ExitRequested() const;
    // Whether a request is being handled, and when the last one ended.
    bool Idle(std::chrono::steady_clock::time_point* lastActivity) const;

    // The token, for tests in this process.
    std::string TokenForTesting() const;

    struct Product;
    struct Operation;

  private:
    AgentReply Route(const AgentRequest& request, const std::string& pidHeader);
    AgentReply Status();
    AgentReply AgentResource(const AgentRequest& request);
    AgentReply Games();
    AgentReply Game(const AgentRequest& request, const std::string& uid);
    AgentReply StartInstall(const std::string& body);
    // Update, version and backfill: work on a product the agent knows.
    AgentReply StartKnown(const std::string& body, const char* kind, uint32_t unknownError);
    AgentReply StartRegister(const std::string& body);
    AgentReply StartSession(const std::string& body);
    AgentReply Shortcut(const std::string& body);
    AgentReply OperationResource(const AgentRequest& request, Operation& operation);
    AgentReply InstallAnswers(Operation& operation, const std::string& body);
    AgentReply Progress(Operation& operation);
    bool InstallProduct(Operation& operation, std::string* error);
    std::string Form(const Operation& operation) const;
    Operation& NewOperation(const std::string& kind, const std::string& uid, bool numbered);
    void NewToken();

    Scenario scenario_;
    AgentIdentity identity_;
    RequestLog* log_;

    mutable std::mutex lock_;
    std::string token_;
    uint64_t authorised_ = 0;
    uint64_t statusRequests_ = 0;
    std::vector<uint64_t> faultCounts_;
    std::map<std::string, std::unique_ptr<Product>> products_;
    std::map<std::string, std::unique_ptr<Operation>> operations_;  // by their path
    uint64_t nextOperation_ = 1;
    bool exitRequested_ = false;
    int busy_ = 0;
    std::chrono::steady_clock::time_point lastActivity_;
};

}  // namespace agent
