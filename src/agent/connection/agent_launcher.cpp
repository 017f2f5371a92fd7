/*
 * Finds the agent program on disk, starts it when needed and confirms over loopback HTTP that it
 * answers. Connect drives this through the replaceable calls in steps_: running check, status try,
 * launch, then polling with growing time-outs. A status try turns the port file into a URL, waits
 * for the download and hands the reply to AcceptStatusReply, where the connected state is set.
 * Port reading, launching and reply checking each search for the executable again, so they go by
 * the files as they are at that moment. stopFlag_ is shared by Connect and the transfer in
 * progress.
 */
#include "agent/connection/agent_launcher.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "agent/connection/branch.h"
#include "agent/connection/status_scanners.h"
#include "core/file/file.h"
#include "core/file/read_whole_file.h"
#include "core/memory/memory.h"
#include "core/process/launch_process.h"
#include "core/process/process_snapshot.h"
#include "core/string/compare.h"
#include "core/string/path.h"
#include "core/system/get_common_app_data_folder.h"
#include "core/time/time.h"
#include "log/record.h"
#include "platform/file/file_api.h"
#include "platform/process/process_executable.h"
#include "platform/process/process_system.h"
#include "platform/thread/thread_system.h"
#include "url/download_url.h"

namespace Agent {
namespace {

constexpr size_t kPathBuffer = 260;
constexpr size_t kLongPathBuffer = 520;
constexpr size_t kMaxPortFileBytes = 16;
// A status text is a few hundred bytes; anything far beyond it is not the agent.
constexpr size_t kMaxStatusReply = 64 * 1024;
constexpr uint32_t kRunningTryMs = 30000;
constexpr uint32_t kFirstPollTryMs = 1000;
constexpr int64_t kPollingMs = 30000;
constexpr uint32_t kPollPauseMs = 100;

// Fails without touching the buffer when the text and its terminator do not fit: 519 characters go
// into 520 bytes, 520 do not.
bool CopyOut(const std::string& text, char* buffer, size_t size) {
    if (text.size() + 1 > size) return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

std::optional<std::string> ReadFileText(const std::string& path, size_t limit) {
    Zelvarn::File::StreamRecord* stream = nullptr;
    if (!Zelvarn::File::Open(path.c_str(), Zelvarn::File::kOpenReadExisting, &stream))
        return std::nullopt;
    std::string text(limit, '\0');
    uint32_t count = static_cast<uint32_t>(limit);
    bool read = Zelvarn::File::ReadAt(&count, stream, text.data(), 0);
    Zelvarn::File::Close(stream);
    if (!read) return std::nullopt;
    text.resize(count);
    return text;
}

// nullopt means the file could not be opened; a failed read gives an empty text, in which the
// caller finds no option.
std::optional<std::string> ReadWholeText(const std::string& path) {
    Zelvarn::File::StreamRecord* stream = nullptr;
    if (!Zelvarn::File::Open(path.c_str(), Zelvarn::File::kOpenReadExisting, &stream))
        return std::nullopt;
    char* data = nullptr;
    uint32_t size = 0;
    bool read = Zelvarn::File::ReadWholeFile(stream, &data, &size);
    Zelvarn::File::Close(stream);
    if (!read) return std::string();
    std::string text(data, size);
    Zelvarn::Memory::Free(data);
    return text;
}

// The value of a "key=" line: up to the first CR or LF, or the end.
std::optional<std::string> FindOption(const std::string& text, const char* key) {
    // The first occurrence of the key counts, wherever it stands. In "x=1\rhlvndir=/g" the key
    // "hlvndir=" gives "/g"; a key with nothing after it gives an empty string, not nullopt.
    size_t at = text.find(key);
    if (at == std::string::npos) return std::nullopt;
    at += std::strlen(key);
    size_t end = text.find_first_of("\r\n", at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Neither the group nor others may write it.
bool IsPrivatelyWritable(const std::string& path) {
    platform::FileStatus status;
    // A path that cannot be examined gives false. Octal 022 holds the write bits of group and
    // others: 0755 leaves 0, 0775 leaves 020.
    if (platform::Files().StatPath(path.c_str(), true, &status) != 0) return false;
    return (status.mode & 022) == 0;
}

// Agent.exe and its folder (and the option file that named it) are only ours to change.
bool IsTrustedAgent(const std::string& exe, const std::string& optionFile) {
    char folder[kLongPathBuffer];
    Zelvarn::String::SplitPathOutput parts{sizeof folder, nullptr, 0};
    if (!Zelvarn::String::SplitPath(parts, exe.c_str(), folder) || !*folder) return false;
    bool trusted = IsPrivatelyWritable(exe) && IsPrivatelyWritable(folder) &&
                   (optionFile.empty() || IsPrivatelyWritable(optionFile));
    if (!trusted) {
        HLVN_LOG(hlvn::log::GetMainSource(), 3)
            << "Agent at " << exe << " ignored: it or its folder can be changed by others";
    }
    return trusted;
}

// The option file: the base path with the extension of its file name (if any) replaced.
std::string OptionFilePath(const std::string& basePath) {
    // The result points into basePath's own characters, so the difference is the length to keep:
    // /s/Setup.exe becomes /s/Setup.DEBUG.
    const char* extension = Zelvarn::String::FindExtension(basePath.c_str(), 0);
    return basePath.substr(0, extension - basePath.c_str()) + ".DEBUG";
}

// Collects a status reply; it lives on the caller's stack until OnComplete has returned.
class HttpCallback : public Zelvarn::URL::DownloadCallback {
  public:
    HttpCallback(uint32_t timeoutMs, const std::atomic<bool>& stop)
        : timeoutMs_(timeoutMs), stop_(stop) {
        headers_["PID"] =
            std::to_string(platform::process::CurrentProcessSystem().CurrentProcessId());
    }

    void OnStatus(uint32_t status) override { status_ = static_cast<int32_t>(status); }
    uint32_t GetTimeout() override { return timeoutMs_; }
    const Zelvarn::URL::HeaderMap* GetExtraHeaders() override { return &headers_; }
    const char* GetVerb() override { return "GET"; }
    bool UseDirectConnection() override { return true; }
    bool IsCancelled() override { return stop_; }
    // A stop also ends the wait for an agent that accepted and never answers.
    bool CancelsBeforeResponse() override { return true; }
    bool OnData(const void* bytes, uint32_t count) override {
        // A body of exactly 64 KiB still fits. The piece that would pass the limit is refused
        // whole, before it is stored.
        if (body_.size() + count > kMaxStatusReply) return false;
        body_.append(static_cast<const char*>(bytes), count);
        return true;
    }
    void OnComplete(Zelvarn::URL::DownloadResult result) override {
        // The waiter owns this object and may destroy it once Wait returns. Notifying while the
        // lock is held keeps Wait from returning before notify_all has finished.
        std::lock_guard<std::mutex> hold(lock_);
        result_ = result;
        done_ = true;
        wake_.notify_all();
    }
    // DownloadURL's own time-outs and the reply cap end every transfer, so this returns.
    void Wait() override {
        std::unique_lock<std::mutex> hold(lock_);
        wake_.wait(hold, [this] { return done_; });
    }

    // This and the next two are for use after Wait has returned: status_ and body_ are written
    // without the lock.
    bool Succeeded() const { return result_ == Zelvarn::URL::kDownloadDone; }
    int32_t status() const { return status_; }
    const std::string& body() const { return body_; }

  private:
    std::string body_;
    int32_t status_ = 0;
    Zelvarn::URL::DownloadResult result_ = Zelvarn::URL::kDownloadFailed;
    uint32_t timeoutMs_;
    Zelvarn::URL::HeaderMap headers_;
    const std::atomic<bool>& stop_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool done_ = false;
};

}  // namespace

bool AgentExeExists(char* buffer, size_t size) {
    // The buffer is both input and output. After a successful join it holds the full path whether
    // the file exists or not, and FindAgentExecutable keeps that as the last path tried.
    if (!Zelvarn::String::JoinPath(buffer, size, buffer, "/Agent.exe")) return false;
    return Zelvarn::File::IsRegularFile(buffer);
}

AgentLauncher::AgentLauncher(std::string basePath, std::string locale, std::string_view session,
                             int32_t branch)
    : basePath_(std::move(basePath)), locale_(std::move(locale)), branch_(branch) {
    // Leaves room for the terminator, which is already there because session_ starts as zeros; a
    // longer session is cut to 31 characters.
    size_t length = std::min(session.size(), sizeof session_ - 1);
    std::memcpy(session_, session.data(), length);
    steps_ = DefaultConnectSteps();
}

AgentLauncher::~AgentLauncher() {
    stopFlag_ = true;
}

AgentLauncher::ConnectSteps AgentLauncher::DefaultConnectSteps() {
    ConnectSteps steps;
    steps.isAgentRunning = [] { return Zelvarn::System::IsAgentRunning(); };
    // This lambda and the next hold a pointer to the launcher, so the steps must not be used after
    // it is gone.
    steps.launch = [this] { return LaunchAgent(); };
    steps.statusTry = [this](uint32_t timeoutMs) { return TryStatus(timeoutMs); };
    steps.nowMs = [] { return Zelvarn::Time::TickMilliseconds(); };
    steps.sleep = [](uint32_t ms) { platform::SleepMilliseconds(ms); };
    steps.isAgentProcess = [](int32_t pid, const std::string& path) {
        // The sign is tested before the cast, which would turn -1 into 4294967295.
        return pid > 0 && platform::process::RunsExecutable(static_cast<uint32_t>(pid), path);
    };
    return steps;
}

bool AgentLauncher::FindAgentExecutable(char* buffer, size_t size) {
    if (!buffer || size == 0) return false;
    std::string lastTried;

    // 1. The option file beside the setup.
    const std::string optionFile = OptionFilePath(basePath_);
    std::memset(buffer, 0, size);
    if (std::optional<std::string> text = ReadWholeText(optionFile)) {
        // agentdir= names the agent's folder itself, hlvndir= the folder above it. agentdir= wins
        // even when it stands later in the file, and once it is present hlvndir= is not consulted,
        // even if no Agent.exe is there.
        std::optional<std::string> folder = FindOption(*text, "agentdir=");
        if (!folder) {
            if (std::optional<std::string> halvane = FindOption(*text, "hlvndir=")) {
                char joined[kLongPathBuffer];
                if (Zelvarn::String::JoinPath(joined, sizeof joined, halvane->c_str(), "Agent"))
                    folder = joined;
            }
        }
        if (folder && CopyOut(*folder, buffer, size)) {
            bool found = AgentExeExists(buffer, size);
            lastTried = buffer;
            if (found && IsTrustedAgent(buffer, optionFile)) return true;
        }
    }

    // 2. Apps/Halvane/Agent below the setup's folder, or below the Apps/Halvane it lies in.
    std::string base = basePath_;
    // The base path may name the setup file or a folder. If the folder part cannot be split off,
    // or a folder is too long for the buffers, base ends up empty and this route is skipped.
    if (Zelvarn::File::IsRegularFile(base.c_str())) {
        char folder[kPathBuffer];
        Zelvarn::String::SplitPathOutput parts{sizeof folder, nullptr, 0};
        base = Zelvarn::String::SplitPath(parts, basePath_.c_str(), folder) ? folder : "";
    } else if (base.size() >= kPathBuffer) {
        base.clear();
    }
    if (!base.empty()) {
        for (char& c : base)
            if (c == '\\') c = '/';
        // 14 is the length of "/Apps/Halvane/". For /top/apps/HALVANE/Setup the match is at 4,
        // base becomes /top, and the candidate is /top/Apps/Halvane/Agent in that fixed spelling.
        for (size_t at = 0; at + 14 <= base.size(); ++at) {
            if (Zelvarn::String::EqualNoCaseN(base.c_str() + at, "/Apps/Halvane/", 14)) {
                base.resize(at);
                break;
            }
        }
        char candidate[kPathBuffer];
        if (Zelvarn::String::JoinPath(candidate, sizeof candidate, base.c_str(),
                                      "Apps/Halvane/Agent")) {
            bool found = AgentExeExists(candidate, sizeof candidate);
            if (*candidate) lastTried = candidate;
            if (found && IsTrustedAgent(candidate, "") && CopyOut(candidate, buffer, size))
                return true;
        }
    }

    // 3. The common data folder.
    char common[kPathBuffer];
    if (Zelvarn::System::GetCommonAppDataFolder(common, sizeof common) &&
        Zelvarn::String::JoinPath(common, sizeof common, common, "Halvane/Agent")) {
        bool found = AgentExeExists(common, sizeof common);
        if (*common) lastTried = common;
        if (found && CopyOut(common, buffer, size)) return true;
    }
    // Wipes what the option file route may have left. The last path tried is then given only if it
    // fits whole; otherwise the buffer stays empty.
    std::memset(buffer, 0, size);
    if (lastTried.size() + 1 <= size) CopyOut(lastTried, buffer, size);
    return false;
}

int AgentLauncher::ReadAgentPort() {
    char exe[kLongPathBuffer];
    if (!FindAgentExecutable(exe, sizeof exe)) return kDefaultAgentPort;
    const char* extension = Zelvarn::String::FindExtension(exe, 0);
    std::string portFile = std::string(exe, extension - exe) + ".dat";
    // A few digits are all it holds; a longer file is not read further.
    std::optional<std::string> text = ReadFileText(portFile, kMaxPortFileBytes);
    if (!text || text->empty()) return kDefaultAgentPort;
    size_t at = 0;
    while (at < text->size() && ((*text)[at] == ' ' || ((*text)[at] >= '\t' && (*text)[at] <= '\r')))
        ++at;
    long port = 0;
    bool digits = false;
    for (; at < text->size() && (*text)[at] >= '0' && (*text)[at] <= '9'; ++at) {
        port = port * 10 + ((*text)[at] - '0');
        digits = true;
        // Checked at each digit, so port cannot grow past 655359 however many digits follow: 70000
        // ends the function at its fifth digit.
        if (port > 65535) return kDefaultAgentPort;
    }
    // Text without leading digits ("abc", "-1") and 0 end here. What follows the digits is
    // ignored, so "1122x" gives 1122.
    if (!digits || port < 1) return kDefaultAgentPort;
    return static_cast<int>(port);
}

bool AgentLauncher::LaunchAgent() {
    char exe[kLongPathBuffer];
    if (!FindAgentExecutable(exe, sizeof exe)) return false;
    // Whatever the route, only a program nobody else can replace is started.
    platform::FileStatus status;
    // This covers an Agent.exe from the common data folder too, where the search itself does not
    // look at modes. A failed stat also refuses.
    if (platform::Files().StatPath(exe, true, &status) != 0 || (status.mode & 022) != 0) {
        HLVN_LOG(hlvn::log::GetMainSource(), 3)
            << "Agent at " << exe << " not started: others can change it";
        return false;
    }
    // The options are the lines of one argument: a value ends at its first line break, so
    // that it cannot add options of its own.
    auto line = [](std::string_view value) {
        size_t end = value.find_first_of("\r\n");
        if (end != std::string_view::npos) {
            HLVN_LOG(hlvn::log::GetMainSource(), 3) << "Agent option cut at a line break";
            value = value.substr(0, end);
        }
        return std::string(value);
    };
    std::string argument = "--locale=" + line(locale_);
    std::string session = line(session_);
    // A session that is empty, or begins with a line break, leaves the option out altogether.
    if (!session.empty()) argument += "\n--session=" + session;
    // Added as it comes, with no separator here: the switch text has to bring its own leading line
    // break, and may be empty.
    argument += BranchSwitch(branch_);
    Zelvarn::System::LaunchOptions options;
    options.arguments.push_back(argument);
    if (!Zelvarn::System::LaunchProcess(options, exe)) return false;
    steps_.sleep(kPollPauseMs);
    return true;
}

bool AgentLauncher::AcceptStatusReply(int httpStatus, std::string_view text, int port) {
    // Scanned into a local copy so that a reply refused below leaves version_ as it was. The
    // members are written only after the last check has passed.
    char version[sizeof version_];
    int32_t pid = 0;
    if (httpStatus != 200 || !ScanStatusText(text, "version", version, sizeof version) ||
        !ScanStatusNumber(text, &pid)) {
        return false;
    }
    // Anyone could answer on the port; only the Agent.exe that was found is the agent.
    char exe[kLongPathBuffer];
    if (!FindAgentExecutable(exe, sizeof exe) || !steps_.isAgentProcess(pid, exe)) {
        HLVN_LOG(hlvn::log::GetMainSource(), 3)
            << "Status reply on port " << port << " is not from the agent at " << exe;
        return false;
    }
    std::memcpy(version_, version, sizeof version_);
    pid_ = pid;
    std::string_view userId;
    if (ScanStatusString(text, "user_id", &userId)) userId_ = userId;
    ScanStatusText(text, "authorization", authorization_, sizeof authorization_);
    ScanStatusText(text, "session", session_, sizeof session_);
    port_ = port;
    lastPort_ = port;
    connected_ = true;
    return true;
}

bool AgentLauncher::TryStatus(uint32_t timeoutMs) {
    // nullopt means no reply came through; false means one came and was refused. The difference
    // decides below whether the port file is tried.
    auto download = [&](const std::string& url, int port) -> std::optional<bool> {
        HttpCallback callback(timeoutMs, stopFlag_);
        if (!Zelvarn::URL::DownloadURL(url.c_str(), &callback)) return std::nullopt;
        callback.Wait();
        if (!callback.Succeeded()) return std::nullopt;
        return AcceptStatusReply(callback.status(), callback.body(), port);
    };
    if (lastPort_ != 0) {
        int port = lastPort_;
        // Cleared before the try and set again only by an accepted reply, so after a failure the
        // next call starts from the port file. If the transfer itself fails, this call goes on to
        // the port file too; a refused reply ends it.
        lastPort_ = 0;
        if (std::optional<bool> accepted = download(lastUrl_, port)) return *accepted;
    }
    int port = ReadAgentPort();
    char url[64];
    std::snprintf(url, sizeof url, "http://127.0.0.1:%d/agent", port);
    lastUrl_ = url;
    return download(lastUrl_, port).value_or(false);
}

bool AgentLauncher::Connect() {
    if (stopFlag_) return false;
    if (steps_.isAgentRunning() && steps_.statusTry(kRunningTryMs)) return true;
    // The flag is asked again because the try above may have taken half a minute.
    if (stopFlag_ || !steps_.launch()) return false;
    const int64_t start = steps_.nowMs();
    // The time-out doubles in passes without a try too, so an agent first seen in the third pass
    // gets 4000 ms.
    uint32_t timeoutMs = kFirstPollTryMs;
    // The time is checked after a pass, so there is at least one. When the calls cost no time, the
    // pauses alone bring the clock to 30100 ms after 301 passes, the first value over the limit.
    do {
        if (steps_.isAgentRunning() && steps_.statusTry(timeoutMs)) return true;
        // Doubles after every pass, held below the point where it would wrap.
        timeoutMs = std::min<uint32_t>(timeoutMs * 2, 1u << 30);
        steps_.sleep(kPollPauseMs);
        if (stopFlag_) return false;
    } while (steps_.nowMs() - start <= kPollingMs);
    // One last long try once the polling time is spent, for an agent that runs but did not answer
    // within the shorter time-outs.
    if (!stopFlag_ && steps_.isAgentRunning()) return steps_.statusTry(kRunningTryMs);
    return false;
}

}  // namespace Agent
