/*
 * Answers identity questions from the process, the environment, the user database and the login
 * uid file. Ids that arrive as text pass through ParseId, which admits only real ids, and programs
 * pass through IsExecutableFile, whether named by path or found on PATH. Lookups build their
 * result locally and write the output only on success, so a caller's value survives a failure.
 */
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>

#include "platform/identity/identity.h"

namespace platform::identity {
namespace {

// A plain decimal uid: digits only, below the "no id" value.
bool ParseId(std::string_view text, uint32_t* id) {
    // Ten digits are enough for any 32-bit id and cannot overflow the 64-bit sum. Longer text is
    // refused even when the extra digits are leading zeros.
    if (text.empty() || text.size() > 10) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    // 4294967294 is the largest id accepted; 4294967295 is kNoId.
    if (value >= kNoId) return false;
    *id = static_cast<uint32_t>(value);
    return true;
}

bool IsExecutableFile(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

bool FindProgram(const std::string& name, std::string* path) {
    if (name.empty()) return false;
    if (name.find('/') != std::string::npos) {
        if (!IsExecutableFile(name)) return false;
        *path = name;
        return true;
    }
    const char* search = std::getenv("PATH");
    std::string_view folders = search ? search : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        // Without a colon the whole rest is the last folder. Relative entries are skipped like
        // empty ones: "bin:/usr/bin" searches only /usr/bin.
        size_t colon = folders.find(':');
        std::string_view folder = folders.substr(0, colon);
        // An empty entry is the current folder, which is never searched for a helper.
        if (!folder.empty() && folder.front() == '/') {
            std::string candidate = std::string(folder) + "/" + name;
            if (IsExecutableFile(candidate)) {
                *path = std::move(candidate);
                return true;
            }
        }
        if (colon == std::string_view::npos) return false;
        folders.remove_prefix(colon + 1);
    }
}

PosixIdentity::PosixIdentity(std::string loginUidFile) : loginUidFile_(std::move(loginUidFile)) {}

uint32_t PosixIdentity::EffectiveUid() {
    return ::geteuid();
}

uint32_t PosixIdentity::EffectiveGid() {
    return ::getegid();
}

bool PosixIdentity::InvokingUid(uint32_t* uid) {
    // A non-empty variable decides alone: when it is malformed, the login uid is not tried.
    if (const char* sudo = std::getenv("SUDO_UID"); sudo && *sudo) return ParseId(sudo, uid);
    std::ifstream file(loginUidFile_);
    if (!file) return false;
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return ParseId(text, uid);
}

bool PosixIdentity::LookupUser(uint32_t uid, UserAccount* account) {
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(hint > 0 ? static_cast<size_t>(hint) : 16384, '\0');
    passwd entry;
    passwd* found = nullptr;
    int error;
    // ERANGE means the entry did not fit. The buffer doubles until it reaches 1 MiB; if that is
    // still too small, the error ends the lookup below. The strings of the entry point into this
    // buffer, so they are copied before it goes away.
    while ((error = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (error != 0 || !found) return false;

    UserAccount result;
    result.uid = found->pw_uid;
    result.gid = found->pw_gid;
    result.name = found->pw_name ? found->pw_name : "";
    result.home = found->pw_dir ? found->pw_dir : "";
    result.shell = found->pw_shell ? found->pw_shell : "";
    int count = 32;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // A negative result with a larger count says how many groups there are: for 40 groups the
    // first call fails, the vector grows to 40 and the second call fills it. A failure that asks
    // for no more room ends the loop.
    while (getgrouplist(result.name.c_str(), result.gid, groups.data(), &count) < 0 &&
           count > static_cast<int>(groups.size()))
        groups.resize(static_cast<size_t>(count));
    // Keeps the range copied below inside the vector.
    if (count < 0 || count > static_cast<int>(groups.size())) count = 0;
    result.groups.assign(groups.begin(), groups.begin() + count);
    // The list is never empty, even when the group lookup gave nothing.
    if (result.groups.empty()) result.groups.push_back(result.gid);
    *account = std::move(result);
    return true;
}

bool PosixIdentity::FindElevationHelper(std::string* path) {
    if (const char* helper = std::getenv("ZV_ELEVATE_HELPER"); helper && *helper)
        return FindProgram(helper, path);
    return FindProgram("pkexec", path);
}

}  // namespace platform::identity
