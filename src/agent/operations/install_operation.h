#pragma once

#include <cstdint>
#include <string>

#include "agent/operations/operation.h"
#include "agent/records/game_data.h"
#include "agent/records/install_form.h"
#include "agent/records/install_progress_info.h"

namespace Agent {

// Progress states the install acts on.
enum InstallState : uint32_t {
    kInstallIdle = 1000,
    kInstallStarting = 1001,
    kInstallWaiting = 1002,
    kInstallKnown = 1003,
    kInstallDone = 1004,
    kInstallRunning = 1005,
    kInstallComplete = 1200,
};

// Installs a game new to the agent, or updates one it knows: the request, the form's answers,
// progress polls every 500 ms, and the end.
class InstallOperation : public Operation {
  public:
    InstallOperation(std::string uid, Scoped<GameData> game, int32_t phase);

    AgentOpType Type() override { return kOpInstall; }
    std::string Name() override { return "Update"; }
    // "/update" for a game the agent knows, else "/install".
    std::string Path() override;
    bool OnError(AgentEvents& events, const ParsedData& reply, int32_t error) override;
    // A 404 while polling: the agent lost the install (it was restarted); it ends in error
    // rather than starting again behind the application's back.
    int32_t OnNotFound() override;
    void OnStartResponse(int32_t status, const ParsedData& reply) override;
    void OnAdoptedResponse(int32_t status, const ParsedData& reply) override;
    void OnFormResponse(int32_t status, const ParsedData& reply) override;
    void OnStatusResponse(int32_t status, const ParsedData& reply) override;
    void OnCancelResponse(int32_t status, const ParsedData& reply) override;
    void BuildStartRequest(AgentRequest& request) override;
    void BuildFormRequest(AgentRequest& request) override;
    int32_t NextMessageState() override;
    void Report(AgentEvents& events) override;
    void SetIdle() override;

    // The manager asked for the install (again).
    void MarkRequested();
    void ParseForm(const ParsedData& reply);

    Scoped<GameData> gameData;
    Scoped<InstallForm> form;
    Scoped<InstallProgressInfo> progress;
    std::string patchUrl;
    std::string product;
    bool waitingReported = false;
    int32_t lastStatus = kStatusFinished;
    int32_t pendingPhase = 0;
    bool newInstall;
    int32_t installType = kInstallDownload;
    bool encrypted = false;
    bool startedReported = false;
    bool lost = false;
    std::string datasetTag;

  protected:
    bool Known() const;
    bool Ended() const;
    void TakeStatusPath(const ParsedData& reply);
    void TriggerGameRecord();
};

// The agent's own update: adopted, polling GET /agent, idle for 300000 ms between checks.
class AgentUpdateOperation : public InstallOperation {
  public:
    static constexpr const char* kUid = "zelvarn_update_agent";
    AgentUpdateOperation();

    std::string Path() override { return "/agent"; }
    int32_t PolicyPeriod() override { return 300000; }
};

}  // namespace Agent
