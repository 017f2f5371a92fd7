#include "platform/machine/machine_root.h"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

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
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        std::string parent = path.substr(0, slash);
        if (::mkdir(parent.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    if (::mkdir(path.c_str(), lastMode) != 0 && errno != EEXIST) return false;
    return IsFolder(path);
}

}  // namespace

bool MachineRoot(std::string* path) {
    std::string root;
    if (const char* value = NonEmptyEnv("ZV_MACHINE_ROOT")) {
        root = value;
    } else if (const char* data = NonEmptyEnv("XDG_DATA_HOME")) {
        root = std::string(data) + "/zelvarn/machine";
    } else {
        std::string home;
        if (!HomeFolder(&home)) return false;
        root = home + "/.local/share/zelvarn/machine";
    }
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (!MakeFolders(root, 0700)) return false;
    *path = std::move(root);
    return true;
}

bool MachineFolder(std::string_view name, std::string* path) {
    std::string root;
    if (!MachineRoot(&root)) return false;
    std::string folder = root + "/" + std::string(name);
    if (!MakeFolders(folder, 0777)) return false;
    *path = std::move(folder);
    return true;
}

}  // namespace platform::machine
