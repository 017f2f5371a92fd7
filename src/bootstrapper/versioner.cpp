/*
 * Runs one version query and hands out its results. GetVersions posts three records through
 * RequestVersions and Query, which repeats the download until it is answered, the attempts run out
 * or the setup quits. Query then parses the body into replies_ and splits each value into a list,
 * and GetVersions picks its outputs from those lists by position. Failures become exception 40 or
 * 41, chosen from the completion code of the last attempt.
 */
#include "bootstrapper/versioner.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "bootstrapper/exceptions.h"
#include "bootstrapper/http_post_callback.h"
#include "bootstrapper/locator.h"
#include "bootstrapper/settings.h"
#include "bootstrapper/setup_events.h"
#include "bootstrapper/version_xml.h"
#include "log/record.h"
#include "url/download_url.h"

namespace Bootstrapper {

namespace {

using namespace Zelvarn::URL;

constexpr char kAgentProgram[] = "Agnt";
constexpr char kWindows[] = "Win";

VersionRecord Request(std::string_view program, std::string_view component) {
    return VersionRecord{FourCC(program), FourCC(component), {}, "1"};
}

// Leading digits as a decimal number, 0 when there are none; clamped rather than wrapped.
int32_t DecimalValue(const std::string& text) {
    // The cast matters because isspace is undefined for a negative char.
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Capping at each digit keeps the 64-bit value from overflowing however long the text is.
        // The cap is one above INT32_MAX so that -2147483648 still comes out exactly; 99999999999
        // ends as 2147483647.
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t{INT32_MAX} + 1);
    }
    if (negative) value = -value;
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

bool IsAnswerMissing(uint32_t code) {
    return code == kDownloadNotFound || code == kDownloadForbidden || code == kDownloadBadRequest;
}

bool IsUnreachable(uint32_t code) {
    return code == kDownloadFailed || code == kDownloadTimedOut ||
           code == kDownloadHostNotResolved || code == kDownloadCannotConnect;
}

}  // namespace

Versioner::Versioner(Locator& locator, uint32_t timeoutMs)
    : locator_(locator), timeoutMs_(timeoutMs) {}

void Versioner::GetVersions(std::string* setupManifestUrl, int32_t* setupBuild,
                            std::string* agentManifestUrl, int32_t* agentBuild) {
    bool answered = RequestVersions();
    // Comes before the throws, since a query ended by a quit is also unanswered and would
    // otherwise raise 40 or 41.
    if (!answered && quitRequested()) return;
    // Tested before 40 because a refused query counts as unanswered too.
    if (IsAnswerMissing(completionCode_)) throw BootstrapperException(41, {});
    if (!answered || IsUnreachable(completionCode_)) throw BootstrapperException(40, {});

    std::string setupProduct = Settings::GetSetupProductCode();
    // Both lists point into replies_ and hold only until the next Query clears it.
    const std::vector<std::string>* setup = FindList(setupProduct.c_str(), kWindows);
    const std::vector<std::string>* agent = FindList(kAgentProgram, kWindows);
    std::string text;
    // The setup list has its manifest at 0 and its build at 3; the agent list has its build at 4
    // and its manifest at 5. A position that is absent leaves the output alone.
    if (setupManifestUrl && GetString(setup, &text, 0)) *setupManifestUrl = text;
    if (setupBuild && GetString(setup, &text, 3)) *setupBuild = DecimalValue(text);
    if (agentBuild && GetString(agent, &text, 4)) *agentBuild = DecimalValue(text);
    if (agentManifestUrl && GetString(agent, &text, 5)) *agentManifestUrl = text;
}

bool Versioner::RequestVersions() {
    std::vector<VersionRecord> records = {
        Request(kAgentProgram, std::string_view("cdn\0", 4)),
        Request(kAgentProgram, kWindows),
        Request(Settings::GetSetupProductCode(), kWindows),
    };
    return Query(records, locator_.GetPatchUrl());
}

bool Versioner::Query(const std::vector<VersionRecord>& records, const std::string& url) {
    // Cleared first, so that a failed query does not leave the lists of an earlier one to be
    // found.
    replies_.clear();
    succeeded_ = false;
    HttpPostCallback callback(BuildVersionQueryXml(records), timeoutMs_);
    callback.SetCancelCheck(quitRequested_);
    attempts_ = 0;
    while (attempts_ < kMaxAttempts) {
        // Nobody waits for the answer any more.
        if (quitRequested()) break;
        ++attempts_;
        bool started = DownloadURL(url.c_str(), &callback);
        // A download that did not start has no code of its own and is retried like a failed one.
        completionCode_ = started ? callback.completionCode() : kDownloadFailed;
        if (started && completionCode_ == kDownloadDone) {
            // Any completed download ends the loop. An empty body or one that is not XML gives no
            // entries, and GetVersions then leaves its outputs as they were.
            if (!callback.body().empty()) ParseVersionXml(callback.body(), records, &replies_);
            succeeded_ = true;
            break;
        }
        // Gives a time-out a status other than 0, so the report is named http_patch_status_-1 and
        // not after the completion code.
        if (completionCode_ == kDownloadTimedOut) callback.SetHttpStatus(-1);
        // The last failed answer stays for the log.
        if (attempts_ < kMaxAttempts) callback.ClearBody();
    }

    if (!succeeded_ && attempts_ >= 2 && !quitRequested()) {
        // A failure with an HTTP answer is named by its status, as in http_patch_status_404;
        // without one the status is 0 and the completion code is used.
        std::string name = callback.httpStatus() != 0
                               ? "http_patch_status_" + std::to_string(callback.httpStatus())
                               : "http_patch_error_" + std::to_string(completionCode_);
        ReportErrorString(SETUP_ERROR_INVISIBLE, name, url);
    }

    std::string response = callback.body();
    // Keeps the response on one log line.
    response.erase(std::remove(response.begin(), response.end(), '\n'), response.end());
    const hlvn::log::Source& main = hlvn::log::GetMainSource();
    HLVN_LOG(main, 1) << "Post to patch service " << (succeeded_ ? "succeeded" : "failed")
                      << " after " << attempts_ << " attempts." << " url=" << url
                      << " status=" << completionCode_;
    HLVN_LOG(main, 1) << "Version query post data: " << callback.postBody();
    HLVN_LOG(main, 1) << "Version query response: " << response;

    if (succeeded_) {
        for (auto& [record, reply] : replies_) reply.list = SplitVersionValue(reply.value);
    }
    return succeeded_;
}

bool Versioner::GetString(const std::vector<std::string>* list, std::string* out, size_t index) {
    if (!list) return false;
    // The log shows the last valid index: five elements and index 5 give "5 > 4". The signed cast
    // lets an empty list show -1.
    if (index >= list->size()) {
        HLVN_LOG(hlvn::log::GetMainSource(), 3)
            << "Versioner called GetString with index out of range: " << index << " > "
            << (static_cast<int64_t>(list->size()) - 1);
        return false;
    }
    *out = (*list)[index];
    return true;
}

const std::vector<std::string>* Versioner::FindList(const char* program,
                                                    const char* component) const {
    // The lookup ignores the last two fields, so they stay empty.
    VersionRecord key{FourCC(program), FourCC(component), {}, {}};
    auto it = replies_.find(key);
    return it == replies_.end() ? nullptr : &it->second.list;
}

}  // namespace Bootstrapper
