/*
 * Plays the part of a local game agent from memory: it takes one parsed request at a time, checks
 * its token, and answers with JSON. Handle picks the scenario's faults, checks the headers and
 * passes the request to Route, which chooses the handler. A start request creates an Operation
 * under its own path and returns that path; later GETs of it move the operation on, since no timer
 * does. Products, operations, the token and the counters are shared by all requests, so the
 * handlers below Handle rely on it holding lock_. A started launcher is watched by a detached
 * thread that touches nothing but its SessionChild.
 */
#include "agent_service.h"

#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "json/getters.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/file/safe_open.h"

// POSIX leaves this declaration to the program; StartSession hands it to posix_spawn so the
// launcher inherits this process's environment.
extern char** environ;

namespace agent {

// Agent error codes this stand-in answers with.
constexpr uint32_t kErrorNoInstructions = 2311;
constexpr uint32_t kErrorInstallFailed = 2120;
// Covers both a launcher that is refused before the start and a posix_spawn that fails; the
// message tells them apart.
constexpr uint32_t kErrorLaunchFailed = 2140;
constexpr uint32_t kErrorConflict = 2410;
constexpr uint32_t kErrorGameNotFound = 2421;
// StartKnown answers with this for an unknown uid on /version, while /update and /backfill use
// kErrorGameNotFound.
constexpr uint32_t kErrorNoVersion = 2426;

// One figure in bytes serves the form's required_space, the free space check in FolderError and
// the sizes Progress reports, so the three agree.
constexpr int64_t kRequiredSpace = 50'000'000;
constexpr size_t kLoggedBodyBytes = 65536;
// Given to a scenario product without a version and to whatever is installed or registered while
// running.
constexpr const char* kDefaultVersion = "1.0.0.1";

// Shared by a gamesession operation and the thread that waits for the process, so it lives until
// both have let go of it.
struct SessionChild {
    int pid = 0;
    // Atomic because the waiting thread clears it without holding lock_.
    std::atomic<bool> alive{true};
};

struct AgentService::Product {
    std::string uid;
    std::string installDir;
    std::string version;
    // Stays empty for products from the scenario or from /register; Game then reports the
    // scenario's first language.
    std::string selectedLocale;
    std::string runningKind;  // the operation the agent runs for it, listed in its record
    // Set and cleared together with runningKind. An operation compares it with its own path before
    // clearing, so it cannot wipe the mark of another one.
    std::string runningPath;
};

// One accepted start request, kept in operations_ under its path. It stays there when done or
// cancelled, so a late poll still finds it. Which members matter depends on kind.
struct AgentService::Operation {
    std::string kind, uid, path;
    // Install answers.
    std::string gameDir;
    bool eula = false;
    std::vector<std::string> languages;
    std::string selectedLocale, selectedLocaleAudio, shortcut, authenticationKey, tomePath;
    // Set when the first entry of the request's dataset is "disk"; it makes Form add the tome_path
    // section.
    bool disc = false;
    // Form codes, 0 for no complaint. InstallAnswers works them out anew on each POST, and Form
    // sends them back.
    uint32_t gameDirError = 0, eulaError = 0, languageError = 0;
    // Progress.
    bool started = false, cancelled = false, done = false;
    // polls counts the GETs that Progress or OperationResource handled; step is the place on the
    // scale from 0 to progressSteps + 2 from which Progress derives the state.
    uint32_t polls = 0, step = 0;
    std::chrono::steady_clock::time_point stepped;  // when the step last moved
    // Register.
    std::string installDir;
    // Launch.
    std::shared_ptr<SessionChild> child;
    // Joined with blanks for the session's answer; the process itself got the arguments
    // separately.
    std::string launchPath, launchArguments;
};

namespace {

std::string WriteJson(const json::Object& object) {
    std::string text;
    json::Writer(text).WriteObject(object);
    return text;
}

AgentReply Json(int status, const json::Object& object) {
    return {status, WriteJson(object), false};
}

AgentReply Empty(int status) {
    return {status, "{}", false};
}

// An agent error travels with status 200, so the client has to look for the error member in the
// body to notice it.
AgentReply ErrorReply(uint32_t code, const std::map<std::string, std::string>& details,
                      const std::string& message) {
    json::Object object;
    object["error"] = json::Number(code);
    json::Object& map = object["error_details"].ToObject();
    for (const auto& [name, value] : details) map[name] = json::String(value);
    object["error_message"] = json::String(message);
    return Json(200, object);
}

// Turns the reader's exception into false, so handlers can answer 400 instead of letting it pass
// through Handle.
bool ReadObject(const std::string& body, json::Object* object) {
    try {
        json::Reader::Read(body, *object);
        return true;
    } catch (const json::Exception&) {
        return false;
    }
}

bool Text(const json::Object& object, std::string_view name, std::string* value) {
    return json::GetJsonString(object, name, *value);
}

bool Bool(const json::Object& object, std::string_view name, bool* value) {
    return json::GetJsonBool(object, name, *value);
}

// A list of texts; false when the member is missing or holds anything else.
bool Texts(const json::Object& object, std::string_view name, std::vector<std::string>* values) {
    auto it = object.Find(name);
    if (it == object.end()) return false;
    try {
        // Collected apart first: an element that is no text throws halfway, and the caller's list
        // must then be as it was.
        std::vector<std::string> read;
        for (const auto& element : it->element.AsArray()) read.push_back(element.AsString().Value());
        *values = std::move(read);
        return true;
    } catch (const json::Exception&) {
        return false;
    }
}

json::Array TextArray(const std::vector<std::string>& values) {
    json::Array array;
    for (const auto& value : values) array.PushBack(json::String(value));
    return array;
}

AgentReply UriReply(const std::string& path) {
    json::Object reply;
    reply["response_uri"] = json::String(path);
    return Json(200, reply);
}

// Uids become parts of the paths this agent hands out, so they are plain names.
bool IsPlainUid(const std::string& uid) {
    // The two dot names consist of allowed characters, so the check below would let them through.
    // A slash is not allowed there, which keeps a uid to one part of a path.
    if (uid.empty() || uid.size() > 64 || uid == "." || uid == "..") return false;
    return uid.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.") ==
           std::string::npos;
}

// The "uid" of a request body; false when the body is not an object or the uid no plain name.
bool ReadUid(const std::string& body, json::Object* request, std::string* uid) {
    // The order matters: the uid is read from the parsed object, and its characters are checked
    // once it has been read.
    return ReadObject(body, request) && Text(*request, "uid", uid) && IsPlainUid(*uid);
}

// An absolute folder name without "." or ".." parts or control characters.
bool IsPlainFolder(const std::string& folder) {
    if (folder.empty() || folder[0] != '/') return false;
    for (char c : folder)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    // Whole parts are compared, so "/a/../b" is refused while "/a/..b" passes.
    for (const auto& part : std::filesystem::path(folder))
        if (part == "." || part == "..") return false;
    return true;
}

// The install form's codes for a chosen folder, as the setup shows them.
constexpr uint32_t kFolderInvalid = 800;
constexpr uint32_t kFolderNoSpace = 801;
constexpr uint32_t kFolderBadName = 808;

// Whether the install can use the folder: an existing writable folder, or a new one below one,
// on a volume with the room the install needs. 0 when it can, else the form's code.
uint32_t FolderError(const std::string& folder) {
    // Tested ahead of IsPlainFolder, which refuses the same characters but would lead to
    // kFolderInvalid instead of this more exact code.
    for (char c : folder)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return kFolderBadName;
    if (!IsPlainFolder(folder)) return kFolderInvalid;
    std::filesystem::path path(folder);
    // Climbs from the chosen folder to the nearest one that exists. For "/data/games/new" with
    // only "/data" present, the rights and the free space of "/data" decide.
    for (;;) {
        struct stat status;
        if (::stat(path.c_str(), &status) == 0) {
            // Making an entry in a folder takes both the write and the search right.
            if (!S_ISDIR(status.st_mode) || ::access(path.c_str(), W_OK | X_OK) != 0) return kFolderInvalid;
            std::error_code ec;
            auto space = std::filesystem::space(path, ec);
            // Exactly 50,000,000 free bytes are enough. When the free space cannot be read, the
            // folder is accepted.
            return !ec && space.available < uint64_t(kRequiredSpace) ? kFolderNoSpace : 0;
        }
        // The parent of "/" is "/" again, so without this stop the loop would not end.
        if (!path.has_relative_path()) return kFolderInvalid;
        path = path.parent_path();
    }
}

// The program's file name inside the install folder. InstallProduct writes it, and HasStub and
// StartSession look for it, so all must go through here.
std::string StubName(const std::string& uid) {
    return uid == "halvane" ? "Halvane" : uid;
}

std::string FolderName(const std::string& uid) {
    return uid == "halvane" ? "Halvane" : uid;
}

// lstat does not follow links, so a symbolic link in the program's place does not count even if it
// leads to a regular file. An empty installDir, as after a /register without install_dir, is
// refused by IsPlainFolder.
bool HasStub(const std::string& installDir, const std::string& uid) {
    if (!IsPlainFolder(installDir)) return false;
    struct stat status;
    std::string stub = installDir + "/" + StubName(uid);
    return ::lstat(stub.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Only a program nobody else could have changed (or swapped in its folder) is started: both
// belong to this user or root, the file is writable by neither group nor others, the folder
// not by others unless it is sticky.
bool NobodyElseCanChange(const std::string& folder, const std::string& program) {
    // The program is examined with lstat, so a link fails as not regular; the folder is examined
    // with stat and may be reached through a link.
    struct stat file, dir;
    if (::lstat(program.c_str(), &file) != 0 || !S_ISREG(file.st_mode) || ::stat(folder.c_str(), &dir) != 0)
        return false;
    const uid_t self = ::geteuid();
    auto trusted = [self](uid_t owner) { return owner == self || owner == 0; };
    // For the file, 0755 passes and 0775 fails, since 0775 & 022 leaves 020. For the folder, 0777
    // fails, but 1777 passes because of the sticky bit.
    return trusted(file.st_uid) && (file.st_mode & 022) == 0 && trusted(dir.st_uid) &&
           ((dir.st_mode & 002) == 0 || (dir.st_mode & S_ISVTX) != 0);
}

// Writes a temporary file beside the target and renames it over the target at the end. Whoever
// opens the target sees the old file or the complete new one, and a program still running from the
// old file does not block the copy.
bool CopyFile(const std::string& from, const std::string& to, std::string* error) {
    int in = platform::SafeOpen(from.c_str(), O_RDONLY, 0, platform::kSafeOpenFollowLink);
    // The comma expression sets the error text and then returns false.
    if (in < 0) return *error = "cannot read " + from, false;
    std::string temporary;
    // The folder is held open so that creating, renaming and removing the temporary file all
    // happen in the same folder, even if its path is renamed meanwhile.
    int dir = ::open(std::filesystem::path(to).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string name = std::filesystem::path(to).filename();
    int out = dir < 0 ? -1 : platform::SafeCreateTemporaryAt(dir, name.c_str(), 0755, &temporary);
    bool ok = out >= 0;
    char buffer[65536];
    for (ssize_t n; ok && (n = ::read(in, buffer, sizeof buffer)) != 0;) {
        ok = n > 0;
        // write may take fewer bytes than offered, so the rest is offered again until the whole
        // block is out. A failed write ends both loops through ok.
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = ::write(out, buffer + done, size_t(n - done));
            ok = w > 0;
            done += w;
        }
    }
    // fchmod is not reduced by the umask, so the program ends up with exactly 0755, a mode that
    // NobodyElseCanChange accepts at launch.
    ok = ok && ::fchmod(out, 0755) == 0;
    if (out >= 0) ::close(out);
    ::close(in);
    if (ok) ok = ::renameat(dir, temporary.c_str(), dir, name.c_str()) == 0;
    else if (out >= 0) ::unlinkat(dir, temporary.c_str(), 0);
    if (dir >= 0) ::close(dir);
    if (!ok) *error = "cannot write " + to;
    return ok;
}

// Values of the request log stay on one line and in valid JSON.
std::string Printable(std::string_view text) {
    // Works on bytes: an escape character becomes "?", while bytes from 0x80 up pass, so UTF-8
    // text survives. Tab, line feed and carriage return are left for the JSON writer to escape.
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') c = '?';
    return out;
}

std::string OneLine(const json::Object& object) {
    std::string text = WriteJson(object), line;
    // The writer escapes these inside texts, so raw ones are only its layout.
    for (char c : text)
        if (c != '\n' && c != '\t') line += c;
    return line;
}

// Equal texts, in a time that does not tell how much of them matched.
bool SameSecret(std::string_view given, std::string_view secret) {
    // Starts at 1 when the lengths differ, and no later step can clear a set bit. Given "abcd" for
    // the secret "abc", all three compared characters match, yet the 1 remains and the result is
    // false. The loop runs over the secret's length whatever was given.
    unsigned diff = given.size() != secret.size();
    for (size_t i = 0; i < secret.size(); ++i)
        diff |= static_cast<unsigned char>(i < given.size() ? given[i] : 0) ^
                static_cast<unsigned char>(secret[i]);
    return diff == 0;
}

bool SameHeaderName(std::string_view key, std::string_view name) {
    if (key.size() != name.size()) return false;
    // tolower is undefined for negative values other than EOF, so bytes above 0x7f have to be cast
    // before the call.
    for (size_t i = 0; i < key.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(key[i])) != std::tolower(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// The first header of that name wins. The pointer leads into the request, so it must not be used
// longer than the request lives; null means the header is absent.
const std::string* Header(const AgentRequest& request, std::string_view name) {
    for (const auto& [key, value] : request.headers)
        if (SameHeaderName(key, name)) return &value;
    return nullptr;
}

std::vector<std::string> Split(const std::string& path) {
    std::vector<std::string> parts;
    // Skips the leading slash: "/game/x" gives "game" and "x". A slash at the end gives an empty
    // last part, so "/game/" has two parts, and an empty path gives none.
    size_t start = 1;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

}  // namespace

// faultCounts_ takes its size from scenario_, because the parameter has been moved from by then.
// The member scenario_ must therefore be declared before faultCounts_.
AgentService::AgentService(Scenario scenario, AgentIdentity identity, RequestLog* log)
    : scenario_(std::move(scenario)), identity_(std::move(identity)), log_(log),
      faultCounts_(scenario_.faults.size(), 0), lastActivity_(std::chrono::steady_clock::now()) {
    if (scenario_.installBase.empty()) scenario_.installBase = identity_.machineRoot + "/Program Files";
    // Makes sure there is at least one language, since Game, Form and StartInstall read
    // languages[0] without a check.
    if (scenario_.languages.empty())
        scenario_.languages.push_back(identity_.locale.empty() ? "enUS" : identity_.locale);
    for (const auto& [uid, known] : scenario_.products) {
        auto product = std::make_unique<Product>();
        product->uid = uid;
        product->installDir = known.installDir;
        product->version = known.version.empty() ? kDefaultVersion : known.version;
        products_[uid] = std::move(product);
    }
    NewToken();
}

// Defined here because the maps own Product and Operation through unique_ptr, and deleting them
// needs the complete types.
AgentService::~AgentService() = default;

// Replaces the token at once, so the old one stops matching. Outside the constructor the caller
// must hold lock_.
void AgentService::NewToken() {
    unsigned char bytes[16] = {};
    // getrandom may be interrupted or deliver less than asked, so it is called until all 16 bytes
    // are filled.
    for (size_t got = 0; got < sizeof bytes;) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += size_t(n);
    }
    static const char kHex[] = "0123456789abcdef";
    token_.clear();
    for (unsigned char b : bytes) {
        // High half first, so 0x3f becomes "3f" and the 16 bytes make 32 characters.
        token_ += kHex[b >> 4];
        token_ += kHex[b & 15];
    }
}

std::string AgentService::TokenForTesting() const {
    std::lock_guard<std::mutex> hold(lock_);
    return token_;
}

bool AgentService::ExitRequested() const {
    std::lock_guard<std::mutex> hold(lock_);
    return exitRequested_;
}

// Writes the time whether idle or not, and reads both values under one lock so they belong
// together. A request held back by a scenario delay counts as busy.
bool AgentService::Idle(std::chrono::steady_clock::time_point* lastActivity) const {
    std::lock_guard<std::mutex> hold(lock_);
    *lastActivity = lastActivity_;
    return busy_ == 0;
}

void AgentService::LogStart(const std::vector<std::string>& words, const std::string& branch) {
    json::Object start;
    start["time_us"] = json::Number(double(UnixMicroseconds()));
    start["event"] = json::String("start");
    start["port"] = json::Number(identity_.port);
    start["pid"] = json::Number(identity_.pid);
    start["locale"] = json::String(Printable(identity_.locale));
    start["session"] = json::String(identity_.session);
    start["branch"] = json::String(branch);
    json::Array& list = start["words"].ToArray();
    for (const auto& word : words) list.PushBack(json::String(Printable(word)));
    if (log_) log_->Write(OneLine(start));
}

// Takes lock_ twice: first to settle which faults apply, then, after any delay, to decide and
// carry out the request. The log line is built after the lock is released, from the request and
// the finished reply.
AgentReply AgentService::Handle(const AgentRequest& request) {
    int64_t time = UnixMicroseconds();
    // Gathers what the matching rules ask for. Several rules may apply to one request; where two
    // set the same member, the later one wins.
    FaultRule plan;
    {
        std::lock_guard<std::mutex> hold(lock_);
        ++busy_;
        for (size_t i = 0; i < scenario_.faults.size(); ++i) {
            const FaultRule& rule = scenario_.faults[i];
            if (!rule.Matches(request.method, request.path)) continue;
            // Counts every match, also those outside the rule's window. With first 2 and last 3,
            // the first matching request is left alone, the second and third get the fault, and
            // later ones pass again.
            uint64_t number = ++faultCounts_[i];
            if (number < rule.first || number > rule.last) continue;
            if (rule.delayMs) plan.delayMs = rule.delayMs;
            if (rule.drop) plan.drop = true;
            if (rule.status) plan.status = rule.status;
            if (rule.hasBody) plan.hasBody = true, plan.body = rule.body;
            if (rule.error) {
                plan.error = rule.error;
                plan.errorDetails = rule.errorDetails;
                plan.errorMessage = rule.errorMessage;
            }
        }
    }
    // Sleeps without the lock, so other requests are answered during the delay.
    if (plan.delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(plan.delayMs));

    const std::string* authorization = Header(request, "Authorization");
    const std::string* pid = Header(request, "pid");
    AgentReply reply;
    const char* authorised = "missing";
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (authorization) authorised = SameSecret(*authorization, token_) ? "match" : "mismatch";
        // Status hands out the token, so a client has to reach GET /agent before it knows one.
        // That request is therefore exempt from the token and pid checks and from the rotation
        // count.
        bool statusCheck = request.method == "GET" && request.path == "/agent";
        // The order of these branches sets which answer wins. A dropped request is not routed and
        // so changes no operation, and a scenario error or status does not hide a missing or wrong
        // token, because the 401 comes first.
        if (plan.drop) {
            reply.drop = true;
        } else if (request.malformed) {
            reply = Empty(400);
        } else if (request.method != "GET" && request.method != "POST" && request.method != "DELETE") {
            reply = Empty(405);
        } else if (!statusCheck && std::string_view(authorised) != "match") {
            reply = Empty(401);
        } else if (!statusCheck && scenario_.requirePid &&
                   (!pid || pid->empty() || pid->size() > 10 ||
                    pid->find_first_not_of("0123456789") != std::string::npos)) {
            // Reached when the pid header is absent, empty, longer than ten characters or not all
            // digits.
            reply = Empty(400);
        } else if (plan.error) {
            reply = ErrorReply(plan.error, plan.errorDetails, plan.errorMessage);
        } else if (plan.status || plan.hasBody) {
            // A rule with a body but no status answers 200, and one with a status but no body
            // sends an empty object.
            reply.status = plan.status ? plan.status : 200;
            reply.body = plan.hasBody ? plan.body : "{}";
        } else {
            reply = Route(request, pid ? *pid : std::string());
        }
        // Runs after the reply is made, so the request that sets off the change is still judged by
        // the old token. With tokenRotatesEvery 3, the third, sixth and ninth matching requests
        // each bring a new one. Zero turns this off and also keeps the remainder from dividing by
        // zero.
        if (!statusCheck && std::string_view(authorised) == "match" && scenario_.tokenRotatesEvery &&
            ++authorised_ % scenario_.tokenRotatesEvery == 0)
            NewToken();
        --busy_;
        lastActivity_ = std::chrono::steady_clock::now();
    }

    json::Object line;
    // The time of arrival, taken before any delay. Lines are written when requests end, so their
    // times need not be in order.
    line["time_us"] = json::Number(double(time));
    line["transport"] = json::String(request.transport);
    line["method"] = json::String(Printable(request.method));
    line["path"] = json::String(Printable(request.path));
    // A dropped request has no status to report, so it is logged as 0.
    line["status"] = json::Number(reply.drop ? 0 : reply.status);
    if (reply.drop) line["dropped"] = json::Boolean(true);
    line["authorization"] = json::String(authorised);
    line["pid"] = json::String(pid ? Printable(*pid) : "");
    if (request.peerPid) line["peer_pid"] = json::Number(request.peerPid);
    if (request.malformed) line["malformed"] = json::Boolean(true);
    json::Object& headers = line["headers"].ToObject();
    for (const auto& [name, value] : request.headers) {
        std::string key = Printable(name);
        // Every Authorization header stays out, not only the one that was checked.
        if (SameHeaderName(name, "Authorization") || headers.Find(key) != headers.end()) continue;
        headers[key] = json::String(Printable(value));
    }
    // Enough of a body to tell it; its size says whether it was cut.
    line["body"] = json::String(Printable(std::string_view(request.body).substr(0, kLoggedBodyBytes)));
    line["body_size"] = json::Number(double(request.body.size()));
    if (log_) log_->Write(OneLine(line));
    return reply;
}

// Tries the fixed paths first and the operations' own paths after them. What is left is 405 for a
// known resource asked with the wrong method, and 404 for anything else.
AgentReply AgentService::Route(const AgentRequest& request, const std::string&) {
    const std::string& method = request.method;
    const std::string& path = request.path;
    std::vector<std::string> parts = Split(path);
    if (path.empty() || path[0] != '/') return Empty(404);
    if (path == "/agent") return AgentResource(request);
    if (path == "/game") return method == "GET" ? Games() : Empty(405);
    if (parts.size() == 2 && parts[0] == "game") return Game(request, parts[1]);
    if (method == "POST") {
        if (path == "/install") return StartInstall(request.body);
        if (path == "/update") return StartKnown(request.body, "update", kErrorGameNotFound);
        if (path == "/version") return StartKnown(request.body, "version", kErrorNoVersion);
        if (path == "/register") return StartRegister(request.body);
        if (path == "/gamesession") return StartSession(request.body);
        if (path == "/backfill") return StartKnown(request.body, "backfill", kErrorGameNotFound);
        if (path == "/createshortcut") return Shortcut(request.body);
    }
    // Takes paths of exactly two parts, such as "/install/x". An install operation has three, such
    // as "/install/x/5", and goes on to the lookup below.
    if (parts.size() == 2 && parts[0] == "install") {
        if (method != "DELETE") return Empty(405);
        return Empty(200);  // the install's resources: nothing is kept for them here
    }
    auto it = operations_.find(path);
    if (it != operations_.end()) return OperationResource(request, *it->second);
    static const char* kResources[] = {"/install", "/update", "/version", "/register",
                                       "/gamesession", "/backfill", "/createshortcut"};
    for (const char* resource : kResources)
        if (path == resource) return Empty(405);
    return Empty(404);
}

// With selfUpdate the first status request reports 1001, the second 1005, and from the third on
// 1004; without it, 1004 from the start. The count covers all clients together.
AgentReply AgentService::Status() {
    ++statusRequests_;
    const char* state = "1004";
    const char* progress = "1.0";
    if (scenario_.selfUpdate && statusRequests_ == 1) state = "1001", progress = "0.0";
    if (scenario_.selfUpdate && statusRequests_ == 2) state = "1005", progress = "0.5";
    // Written by hand: the client's scanner wants "key": "value", a colon and a blank, and
    // no escaped quote in a value (the values here never need one).
    std::string text = "{\"version\": \"" + identity_.version + "\", \"pid\": " +
                       std::to_string(identity_.pid) + ", \"user_id\": \"" + identity_.userId +
                       "\", \"authorization\": \"" + token_ + "\", \"session\": \"" +
                       identity_.session + "\", \"state\": " + state + ", \"progress\": " +
                       progress + "}";
    return {200, text, false};
}

AgentReply AgentService::AgentResource(const AgentRequest& request) {
    if (request.method == "GET") return Status();
    if (request.method == "DELETE") {
        // Only raises the flag that ExitRequested reports, so this request still gets its answer.
        if (scenario_.exitOnGoodbye) exitRequested_ = true;
        return Empty(200);
    }
    json::Object body;
    bool optIn = false;
    // A POST must carry opt_in_feedback as a boolean. The value is checked here and not kept.
    if (!ReadObject(request.body, &body) || !Bool(body, "opt_in_feedback", &optIn)) return Empty(400);
    return Empty(200);
}

AgentReply AgentService::Games() {
    json::Object list;
    for (const auto& [uid, product] : products_) list[uid].ToObject()["link"] = json::String("/game/" + uid);
    // The entry is added whether or not products_ holds that uid; Game answers 404 for its link if
    // it does not.
    if (scenario_.listClient) list["client"].ToObject()["link"] = json::String("/game/client");
    return Json(200, list);
}

AgentReply AgentService::Game(const AgentRequest& request, const std::string& uid) {
    auto it = products_.find(uid);
    // Comes before the test for an unknown uid, so a POST gets 405 whether or not the product
    // exists.
    if (request.method == "POST") return Empty(405);
    if (it == products_.end()) return Empty(404);
    Product& product = *it->second;
    if (request.method == "DELETE") {
        // The product is still listed after this; it goes once the uninstall operation has been
        // polled twice.
        Operation& operation = NewOperation("uninstall", uid, true);
        return UriReply(operation.path);
    }
    json::Object record;
    record["install_dir"] = json::String(product.installDir);
    record["local_version"] = json::String(product.version);
    record["current_version"] = json::String(product.version);
    record["selected_locale"] = json::String(product.selectedLocale.empty() ? scenario_.languages[0]
                                                                            : product.selectedLocale);
    record["display_locales"] = TextArray(scenario_.languages);
    record["installed_locales"] = TextArray({record["selected_locale"].AsString().Value()});
    // An install under way makes the product unplayable, while an update leaves it playable and
    // shows in patch_application_complete and update_progress.
    record["playable"] = json::Boolean(product.runningKind != "install");
    record["needs_rebase"] = json::Boolean(false);
    record["last_played"] = json::Number(0);
    record["background_download_available"] = json::Boolean(false);
    record["background_download_complete"] = json::Boolean(true);
    record["download_complete"] = json::Boolean(product.runningKind != "install");
    record["patch_application_complete"] = json::Boolean(product.runningKind.empty());
    record["update_progress"] = json::Number(product.runningKind.empty() ? 1.0 : 0.0);
    record["supports_multibox"] = json::Boolean(false);
    record["update_method"] = json::String("client update");
    // Fetched outside the condition, so the record has an operations list even when nothing runs.
    json::Array& operations = record["operations"].ToArray();
    if (!product.runningKind.empty()) {
        json::Object running;
        running[product.runningKind] = json::String(product.runningPath);
        operations.PushBack(running);
    }
    return Json(200, record);
}

// The number is appended in either case; numbered decides whether the uid is part of the path.
// "update" for abc may give "/update/abc/7", and "register" without it "/register/8". One counter
// serves all kinds, so no two paths are equal.
AgentService::Operation& AgentService::NewOperation(const std::string& kind, const std::string& uid,
                                                    bool numbered) {
    auto operation = std::make_unique<Operation>();
    operation->kind = kind;
    operation->uid = uid;
    std::string n = std::to_string(nextOperation_++);
    operation->path = "/" + kind + (numbered ? "/" + uid : std::string()) + "/" + n;
    // The reference stays good after the move, because the map takes over the pointer and the
    // Operation itself does not change its place.
    Operation& made = *operation;
    operations_[made.path] = std::move(operation);
    return made;
}

// Builds the install form from the answers gathered so far and their error codes. It changes
// nothing, so it can be sent again after each incomplete POST.
std::string AgentService::Form(const Operation& operation) const {
    json::Object form;
    json::Object& gameDir = form["game_dir"].ToObject();
    gameDir["default"] = json::String(scenario_.installBase + "/");
    gameDir["dirname"] = json::String(FolderName(operation.uid));
    gameDir["required_space"] = json::Number(double(kRequiredSpace));
    gameDir["game_dir"] = json::String(operation.gameDir);
    gameDir["error"] = json::Number(operation.gameDirError);
    gameDir["warning"] = json::Number(0);
    json::Object& language = form["language"].ToObject();
    language["default"] = TextArray({identity_.locale.empty() ? scenario_.languages[0] : identity_.locale});
    language["list"] = TextArray(scenario_.languages);
    language["language"] = TextArray(operation.languages);
    language["error"] = json::Number(operation.languageError);
    json::Object& eula = form["eula"].ToObject();
    eula["url"] = json::String("http://127.0.0.1:" + std::to_string(identity_.port) + "/eula/" + operation.uid);
    eula["eula"] = json::Boolean(operation.eula);
    eula["error"] = json::Number(operation.eulaError);
    if (operation.disc) {
        json::Object& tome = form["tome_path"].ToObject();
        tome["tome_path"] = json::String(operation.tomePath);
        tome["tome_dir"] = json::String(std::filesystem::path(operation.tomePath).parent_path().string());
        tome["error"] = json::Number(0);
    }
    // Fixed at false, because a form is sent only while the install has not started.
    form["finalized"] = json::Boolean(false);
    std::string text;
    json::Writer(text).WriteObject(form);
    return text;
}

AgentReply AgentService::StartInstall(const std::string& body) {
    json::Object request;
    std::string uid, patchUrl;
    if (!ReadUid(body, &request, &uid)) return Empty(400);
    if (!Text(request, "instructions_patch_url", &patchUrl) || patchUrl.empty())
        return ErrorReply(kErrorNoInstructions, {{"uid", uid}}, "No install instructions were given.");
    std::vector<std::string> dataset;
    // The dataset is optional: without a usable list it stays empty and the install does not count
    // as one from disc.
    Texts(request, "instructions_dataset", &dataset);
    // A repeated first request gets the same form again.
    Operation* operation = nullptr;
    // Done and cancelled installs are passed over, so a new request after either of them opens a
    // fresh operation.
    for (auto& [path, existing] : operations_)
        if (existing->kind == "install" && existing->uid == uid && !existing->done && !existing->cancelled)
            operation = existing.get();
    if (!operation) {
        operation = &NewOperation("install", uid, true);
        operation->disc = !dataset.empty() && dataset[0] == "disk";
    }
    json::Object reply;
    reply["response_uri"] = json::String(operation->path);
    // Status 200 without a form tells the client there is nothing left to answer and it can start
    // polling; 201 below comes with the form.
    if (operation->started) return Json(200, reply);
    // A scenario without the form answers for the user: default folder, first language, licence
    // accepted. The install then starts at once.
    if (!scenario_.installForm) {
        operation->gameDir = scenario_.installBase + "/" + FolderName(uid);
        operation->languages = {scenario_.languages[0]};
        operation->eula = true;
        operation->started = true;
        return Json(200, reply);
    }
    std::string form = Form(*operation);
    json::Object parsed;
    ReadObject(form, &parsed);
    reply["form"] = parsed;
    return Json(201, reply);
}

// Reads the answers straight into the operation, from where Form takes them for the next reply.
// The install starts when a finalized POST finds the folder, the licence and the languages in
// order.
AgentReply AgentService::InstallAnswers(Operation& operation, const std::string& body) {
    // Late answers must not move an install that has begun, since InstallProduct reads the folder
    // from the operation.
    if (operation.started) return Empty(200);
    json::Object answers;
    if (!ReadObject(body, &answers)) return Empty(400);
    Text(answers, "game_dir", &operation.gameDir);
    Bool(answers, "eula", &operation.eula);
    Texts(answers, "language", &operation.languages);
    Text(answers, "selected_locale", &operation.selectedLocale);
    Text(answers, "selected_locale_audio", &operation.selectedLocaleAudio);
    Text(answers, "shortcut", &operation.shortcut);
    Text(answers, "authentication_key", &operation.authenticationKey);
    if (!Text(answers, "tome_path", &operation.tomePath)) Text(answers, "tome_torrent", &operation.tomePath);
    bool finalized = false;
    Bool(answers, "finalized", &finalized);
    // No folder yet is not an error to show, so the code stays 0; folderOk below still keeps the
    // install from starting.
    operation.gameDirError = operation.gameDir.empty() ? 0 : FolderError(operation.gameDir);
    bool folderOk = !operation.gameDir.empty() && operation.gameDirError == 0;
    // A missing licence or language is reported only for a finalized POST, so a half-filled form
    // comes back without complaints about them.
    operation.eulaError = finalized && !operation.eula ? 1 : 0;
    operation.languageError = finalized && operation.languages.empty() ? 1 : 0;
    if (finalized && folderOk && operation.eula && !operation.languages.empty()) {
        operation.started = true;
        return Empty(200);
    }
    json::Object reply, form;
    ReadObject(Form(operation), &form);
    reply["form"] = form;
    return Json(201, reply);
}

// Does the work on disk first and the record last, so a failure leaves products_ as it was.
bool AgentService::InstallProduct(Operation& operation, std::string* error) {
    std::string folder = operation.gameDir;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return *error = "cannot create " + folder + ": " + ec.message(), false;
    // Without a stub path only the folder is made, and the product is still recorded as installed.
    if (!identity_.stubPath.empty() &&
        !CopyFile(identity_.stubPath, folder + "/" + StubName(operation.uid), error))
        return false;
    // Creates the entry if the uid is new. A reinstall keeps the existing Product and overwrites
    // its members.
    auto& product = products_[operation.uid];
    if (!product) product = std::make_unique<Product>();
    product->uid = operation.uid;
    product->installDir = folder;
    product->version = kDefaultVersion;
    product->selectedLocale = operation.selectedLocale.empty() && !operation.languages.empty()
                                  ? operation.languages[0]
                                  : operation.selectedLocale;
    product->runningKind = "install";
    // Also tells Progress that this operation has done its install, so later polls do not repeat
    // it.
    product->runningPath = operation.path;
    return true;
}

// Answers one poll of an install or update and then moves it on by at most one step. The reply
// shows the step as it was before the move, so each step is seen by at least one poll.
AgentReply AgentService::Progress(Operation& operation) {
    json::Object record;
    // With progressSteps 3, last is 5: step 0 reports 1001, steps 1 to 3 report 1005, step 4
    // reports 1003 and step 5 reports 1004.
    uint32_t last = scenario_.progressSteps + 2;
    if (!operation.started || operation.cancelled) {
        record["state"] = json::Number(1000);
        record["progress"] = json::Number(0);
        record["error"] = json::Number(0);
        return Json(200, record);
    }
    ++operation.polls;
    // The window is counted in polls, not time: from poll 3 for 2 polls, it covers polls 3 and 4.
    bool impeded = scenario_.impedimentError && operation.polls >= scenario_.impedimentFromPoll &&
                   operation.polls < scenario_.impedimentFromPoll + scenario_.impedimentPolls;
    uint32_t step = operation.step;
    int state = step == 0 ? 1001 : step < last - 1 ? 1005 : step == last - 1 ? 1003 : 1004;
    auto known = products_.find(operation.uid);
    // The state numbers do not rise with the steps: 1005 passes this test too, so the folder and
    // program are written at the first poll that finds the step past 0.
    if (state >= 1003 && operation.kind == "install" && !operation.done &&
        (known == products_.end() || known->second->runningPath != operation.path)) {
        std::string error;
        if (!InstallProduct(operation, &error)) {
            // With done set, a repeated POST to /install opens a new operation instead of finding
            // this failed one.
            operation.done = true;
            return ErrorReply(kErrorInstallFailed, {{"uid", operation.uid}}, error);
        }
        // The install may have added the product, so the earlier lookup is out of date.
        known = products_.find(operation.uid);
    }
    if (state == 1004) {
        operation.done = true;
        if (known != products_.end() && known->second->runningPath == operation.path) {
            known->second->runningKind.clear();
            known->second->runningPath.clear();
        }
    } else if (operation.kind == "update" && known != products_.end()) {
        // An update is entered in the product's record by its polls, not by StartKnown, so Game
        // shows it from the first poll on.
        known->second->runningKind = "update";
        known->second->runningPath = operation.path;
    }
    // At step 2 of 5 this is 0.4, which leaves 30,000,000 of the 50,000,000 bytes as
    // download_remaining.
    double fraction = double(step) / double(last);
    record["state"] = json::Number(state);
    record["progress"] = json::Number(fraction);
    record["playable_progress"] = json::Number(fraction);
    record["download_rate"] = json::Number(state == 1004 ? 0 : 1 << 20);
    record["download_remaining"] = json::Number(double(kRequiredSpace) * (1 - fraction));
    record["time_complete"] = json::Number(state == 1004 ? 0 : last - step);
    record["time_playable"] = json::Number(state == 1004 ? 0 : last - step);
    record["error"] = json::Number(impeded ? scenario_.impedimentError : 0);
    json::Object& details = record["error_details"].ToObject();
    if (impeded) details["reason"] = json::String("impediment");
    record["error_message"] = json::String(impeded ? "Waiting for the impediment to clear." : "");
    record["paused"] = json::Boolean(false);
    record["size"] = json::Number(double(kRequiredSpace));
    if (state == 1004)
        record["current_version"] = json::String(known != products_.end() ? known->second->version : kDefaultVersion);
    auto now = std::chrono::steady_clock::now();
    // The clock starts with the first poll, so time between the start request and that poll does
    // not count.
    if (operation.polls == 1) operation.stepped = now;
    bool due = now - operation.stepped >= std::chrono::milliseconds(scenario_.progressStepMs);
    // An impediment holds the step. Polls that come faster than progressStepMs see the same step
    // again, and with 0 each unimpeded poll moves one step.
    if (!impeded && operation.step < last && due) {
        ++operation.step;
        operation.stepped = now;
    }
    return Json(200, record);
}

// Shared start for the kinds that need a product already present; unknown is the error code for a
// uid that is not.
AgentReply AgentService::StartKnown(const std::string& body, const char* kind, uint32_t unknown) {
    json::Object request;
    std::string uid;
    if (!ReadUid(body, &request, &uid)) return Empty(400);
    if (!products_.count(uid)) return ErrorReply(unknown, {{"game_name", uid}}, "");
    Operation& operation = NewOperation(kind, uid, true);
    operation.started = true;
    return UriReply(operation.path);
}

AgentReply AgentService::StartRegister(const std::string& body) {
    json::Object request;
    if (!ReadObject(body, &request)) return Empty(400);
    // The uid is optional here, so ReadUid does not fit and the name check has to be made
    // separately below.
    std::string uid = "halvane";
    Text(request, "uid", &uid);
    if (!IsPlainUid(uid)) return Empty(400);
    Operation& operation = NewOperation("register", uid, false);
    // Taken as given; HasStub checks the folder when the operation is polled.
    Text(request, "install_dir", &operation.installDir);
    return UriReply(operation.path);
}

// Starts the product's program and answers with an operation that lists the process while it runs.
// The operation is created after the spawn has succeeded, so a failed launch leaves none behind.
AgentReply AgentService::StartSession(const std::string& body) {
    json::Object request;
    std::string uid;
    std::vector<std::string> arguments;
    if (!ReadUid(body, &request, &uid)) return Empty(400);
    // Leaving the arguments out is fine, but a member that is no list of texts is refused.
    if (request.Find("launch_arguments") != request.end() && !Texts(request, "launch_arguments", &arguments))
        return Empty(400);
    auto it = products_.find(uid);
    if (it == products_.end()) return ErrorReply(kErrorGameNotFound, {{"game_name", uid}}, "");
    if (scenario_.gamesessionConflict)
        return ErrorReply(kErrorConflict, {{"game_name", uid}}, "Another operation is running.");
    std::string program = it->second->installDir + "/" + StubName(uid);
    if (!HasStub(it->second->installDir, uid) || !NobodyElseCanChange(it->second->installDir, program))
        return ErrorReply(kErrorLaunchFailed, {{"game_name", uid}}, "The launcher is missing.");
    // Holds pointers into program and arguments, so neither may change before posix_spawn returns.
    // The closing null marks the end of the list.
    std::vector<char*> argv;
    argv.push_back(program.data());
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Changes the folder in the child alone; the agent's own working folder stays as it is.
    posix_spawn_file_actions_addchdir_np(&actions, it->second->installDir.c_str());
    pid_t pid = 0;
    int result = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number instead of setting errno, hence strerror(result).
    if (result != 0)
        return ErrorReply(kErrorLaunchFailed, {{"game_name", uid}}, std::string("Cannot start the launcher: ") + std::strerror(result));
    Operation& operation = NewOperation("gamesession", uid, true);
    operation.child = std::make_shared<SessionChild>();
    operation.child->pid = pid;
    operation.launchPath = program;
    for (size_t i = 0; i < arguments.size(); ++i)
        operation.launchArguments += (i ? " " : "") + arguments[i];
    json::Object launched;
    launched["time_us"] = json::Number(double(UnixMicroseconds()));
    launched["event"] = json::String("launch");
    launched["program"] = json::String(Printable(program));
    json::Array& logged = launched["arguments"].ToArray();
    for (const auto& argument : arguments) logged.PushBack(json::String(Printable(argument)));
    launched["pid"] = json::Number(pid);
    if (log_) log_->Write(OneLine(launched));
    // Captures the shared child and not the service, so the thread may outlast both the operation
    // and the service. Waiting also removes the ended process from the system's table.
    std::thread([child = operation.child] {
        int ignored;
        // A signal can interrupt the wait without the process having ended, so only that case is
        // tried again.
        while (::waitpid(child->pid, &ignored, 0) < 0 && errno == EINTR) {
        }
        child->alive = false;
    }).detach();
    return UriReply(operation.path);
}

// Checks the request and makes no shortcut. No path is built from the uid, so it need not be a
// plain name.
AgentReply AgentService::Shortcut(const std::string& body) {
    json::Object request;
    std::string uid;
    if (!ReadObject(body, &request) || !Text(request, "uid", &uid)) return Empty(400);
    return Empty(200);
}

AgentReply AgentService::OperationResource(const AgentRequest& request, Operation& operation) {
    const std::string& method = request.method;
    const std::string& kind = operation.kind;
    if (method == "DELETE") {
        if (kind == "install" || kind == "update" || kind == "backfill") {
            // The operation stays in the map, and Progress answers 1000 for it from now on. A
            // product that was already recorded stays as well, without its running mark.
            operation.cancelled = true;
            auto it = products_.find(operation.uid);
            if (it != products_.end() && it->second->runningPath == operation.path) {
                it->second->runningKind.clear();
                it->second->runningPath.clear();
            }
            return Empty(200);
        }
        return Empty(405);
    }
    if (method == "POST") {
        if (kind == "install") return InstallAnswers(operation, request.body);
        if (kind == "backfill") {
            json::Object answers;
            return ReadObject(request.body, &answers) ? Empty(200) : Empty(400);
        }
        return Empty(405);
    }
    json::Object reply;
    // Progress counts the poll itself, so it must be reached before the count below.
    if (kind == "install" || kind == "update") return Progress(operation);
    ++operation.polls;
    auto product = products_.find(operation.uid);
    if (kind == "version") {
        // The first poll reports 1003 and later ones 1004 with the version. If the product has
        // gone meanwhile, it stays at 1003.
        if (operation.polls == 1 || product == products_.end()) {
            reply["state"] = json::Number(1003);
        } else {
            reply["state"] = json::Number(1004);
            reply["playable"] = json::Boolean(true);
            reply["needs_rebase"] = json::Boolean(false);
            reply["local_version"] = json::String(product->second->version);
        }
    } else if (kind == "register") {
        // With registerPendingPolls 2, polls one and two get 1008 and the third gets 1009.
        if (operation.polls <= scenario_.registerPendingPolls) {
            reply["status"] = json::Number(1008);
        } else {
            // The launcher counts as installed only where its program lies.
            if (product == products_.end() && HasStub(operation.installDir, operation.uid)) {
                auto made = std::make_unique<Product>();
                made->uid = operation.uid;
                made->installDir = operation.installDir;
                made->version = kDefaultVersion;
                products_[operation.uid] = std::move(made);
            }
            // Sent whether or not a product was added; following result_uri shows which, as Game
            // answers 404 for an unknown uid.
            reply["status"] = json::Number(1009);
            reply["result_uri"] = json::String("/game/" + operation.uid);
        }
    } else if (kind == "gamesession") {
        // Once the process has ended, the reply is an empty object; until then it has one member
        // named after the pid.
        if (operation.child && operation.child->alive) {
            json::Object& session = reply[std::to_string(operation.child->pid)].ToObject();
            session["pid"] = json::Number(operation.child->pid);
            session["launch_path"] = json::String(operation.launchPath);
            session["launch_arguments"] = json::String(operation.launchArguments);
        }
    } else if (kind == "uninstall") {
        bool complete = operation.polls > 1;
        reply["uninstall_complete"] = json::Boolean(complete);
        // Drops the record and leaves the files on disk alone. Later polls no longer find the
        // product but still report completion.
        if (complete && product != products_.end()) products_.erase(product);
    } else if (kind == "backfill") {
        reply["state"] = json::Number(1009);
        reply["progress"] = json::Number(1.0);
        reply["paused"] = json::Boolean(false);
        reply["error"] = json::Number(0);
    }
    return Json(200, reply);
}

}  // namespace agent
