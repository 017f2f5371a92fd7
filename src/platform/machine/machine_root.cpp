/*
 * Finds, creates and vets the folder that holds the machine's state. RootPath turns the
 * environment into an absolute path, MakeFolders creates what is missing, and AcceptableRoot then
 * checks the result, whether it was just made or already there. MachineRoot runs all three in that
 * order, ExistingMachineRoot leaves out the creation, and MachineFolder builds on MachineRoot.
 * Nothing is cached, so each call repeats the checks, and an output path is written only after
 * they pass.
 */
#include "platform/machine/machine_root.h"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/identity/identity.h"

namespace platform::machine {
namespace {

const char* NonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

bool HomeFolder(std::string* home) {
    if (const char* value = NonEmptyEnv("HOME")) {
        *home = value;
        return true;
    }
    // The home folder found by getpwuid_r points into this buffer, so it is copied out before the
    // function returns.
    std::vector<char> buffer(16384);
    passwd entry;
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || !*found->pw_dir)
        return false;
    *home = found->pw_dir;
    return true;
}

bool IsFolder(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// mkdir -p; only the last component gets lastMode, the parents get the default mode.
bool MakeFolders(const std::string& path, mode_t lastMode) {
    if (IsFolder(path)) return true;
    // The search starts after the first character, so a leading slash is not taken for a parent.
    // "/a/b/machine" makes "/a" and "/a/b" here and leaves "machine" to the call below.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        std::string parent = path.substr(0, slash);
        if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    // EEXIST is no failure, since another process may have made the folder in the meantime. It is
    // also what a plain file of that name gives, which is why the last check asks for a folder.
    if (::mkdir(path.c_str(), lastMode) != 0 && errno != EEXIST) return false;
    return IsFolder(path);
}

// Whether the existing root may hold this machine's state; the reason when not.
bool AcceptableRoot(const std::string& root, std::string* reason) {
    struct stat status;
    // lstat looks at the root itself, where MakeFolders follows a link and is content with its
    // target. This works because RootPath strips trailing slashes: with one, lstat would follow
    // the link too.
    if (::lstat(root.c_str(), &status) != 0) {
        *reason = std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        *reason = S_ISLNK(status.st_mode) ? "it is a symbolic link" : "it is not a folder";
        return false;
    }
    const uid_t euid = ::geteuid();
    uint32_t invoking = identity::kNoId;
    // The invoking user is asked for only when the process is the superuser. An ordinary user's
    // process accepts nothing but its own uid.
    const bool ours =
        status.st_uid == euid || (euid == 0 && identity::CurrentIdentity().InvokingUid(&invoking) &&
                                  status.st_uid == invoking);
    if (!ours) {
        *reason = "it belongs to uid " + std::to_string(status.st_uid) + ", not to this user";
        return false;
    }
    // Mode 0755 passes, as reading is allowed; 0770 fails on the group's write bit.
    if (status.st_mode & (S_IWGRP | S_IWOTH)) {
        *reason = "group or others may write to it";
        return false;
    }
    return true;
}

// Where the root is, from the environment; nothing is created.
bool RootPath(std::string* root, std::string* error) {
    if (const char* value = NonEmptyEnv("ZV_MACHINE_ROOT")) {
        *root = value;
    } else if (const char* data = NonEmptyEnv("XDG_DATA_HOME")) {
        *root = std::string(data) + "/zelvarn/machine";
    } else {
        std::string home;
        if (!HomeFolder(&home)) {
            if (error) *error = "no home folder to hold the machine root";
            return false;
        }
        *root = home + "/.local/share/zelvarn/machine";
    }
    while (root->size() > 1 && root->back() == '/') root->pop_back();
    // A relative root is this process's working folder's: children that start elsewhere (an
    // elevated copy, a program given its own working folder) are handed the same folder.
    if (root->front() != '/') {
        std::string cwd(4096, '\0');
        if (!::getcwd(cwd.data(), cwd.size())) {
            if (error) *error = "no working folder for the relative machine root " + *root;
            return false;
        }
        // Cuts the zero padding, or the root's name would be appended behind it. With "m" as the
        // root, "/srv" gives "/srv/m" and "/" gives "/m" without a doubled slash.
        cwd.resize(std::strlen(cwd.c_str()));
        *root = (cwd == "/" ? "" : cwd) + "/" + *root;
    }
    return true;
}

}  // namespace

bool MachineRoot(std::string* path, std::string* error) {
    std::string root;
    if (!RootPath(&root, error)) return false;
    if (!MakeFolders(root, 0700)) {
        if (error) *error = "cannot create the machine root " + root + ": " + std::strerror(errno);
        return false;
    }
    std::string reason;
    if (!AcceptableRoot(root, &reason)) {
        if (error) *error = "refusing the machine root " + root + ": " + reason;
        return false;
    }
    *path = std::move(root);
    return true;
}

bool MachineRoot(std::string* path) {
    std::string error;
    if (MachineRoot(path, &error)) return true;
    static std::atomic<bool> told{false};
    // exchange returns the old value, so just the first failure in the process is printed, even if
    // a later one has another reason.
    if (!told.exchange(true)) std::fprintf(stderr, "zelvarn: %s\n", error.c_str());
    return false;
}

bool ExistingMachineRoot(std::string* path) {
    std::string root;
    std::string reason;
    // A missing root needs no test of its own: lstat fails on it in AcceptableRoot.
    if (!RootPath(&root, nullptr) || !AcceptableRoot(root, &reason)) return false;
    *path = std::move(root);
    return true;
}

bool MachineFolder(std::string_view name, std::string* path) {
    std::string root;
    if (!MachineRoot(&root)) return false;
    std::string folder = root + "/" + std::string(name);
    if (!MakeFolders(folder, 0755)) return false;
    *path = std::move(folder);
    return true;
}

}  // namespace platform::machine
