#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bootstrapper/version_record.h"

namespace Bootstrapper {

class Locator;

// Asks the patch service which setup and agent builds are current and where their download
// manifests are. Lives for one query.
class Versioner {
  public:
    static constexpr uint32_t kDefaultTimeoutMs = 60000;
    static constexpr int kMaxAttempts = 10;

    explicit Versioner(Locator& locator, uint32_t timeoutMs = kDefaultTimeoutMs);

    // Asked before every attempt and while one runs: once it answers true (the setup is
    // quitting) no further attempt is made. Any thread may call it.
    void SetQuitCheck(std::function<bool()> quitRequested) {
        quitRequested_ = std::move(quitRequested);
    }

    // Queries, then fills each output whose record and position the reply has; the others
    // stay as they were. Throws BootstrapperException 41 when the service said not found,
    // forbidden or bad request, 40 when the query failed otherwise; a query that the quit
    // check ended throws nothing and fills nothing.
    void GetVersions(std::string* setupManifestUrl, int32_t* setupBuild,
                     std::string* agentManifestUrl, int32_t* agentBuild);

    // The three request records, sent to the Locator's patch URL. True when an attempt got an
    // answer.
    bool RequestVersions();
    bool Query(const std::vector<VersionRecord>& records, const std::string& url);

    // Element index of a reply list into *out; false for no list or an index past its end.
    static bool GetString(const std::vector<std::string>* list, std::string* out, size_t index);

    // The list of a record of the last reply, null when the reply had none.
    const std::vector<std::string>* FindList(const char* program, const char* component) const;

    uint32_t lastCompletionCode() const { return completionCode_; }
    int attemptsUsed() const { return attempts_; }
    bool quitRequested() const { return quitRequested_ && quitRequested_(); }

  private:
    Locator& locator_;
    uint32_t timeoutMs_;
    VersionReplyMap replies_;
    bool succeeded_ = false;
    uint32_t completionCode_ = 0;
    int attempts_ = 0;
    std::function<bool()> quitRequested_;
};

}  // namespace Bootstrapper
