// A test helper that tells what it was started with. It writes, to the file named by
// $ZV_ARGV_ECHO_OUT (without it: "argv-echo.record" in its working folder), NUL-terminated
// fields: "uid=", "gid=", "pid=", "cwd=", "home=" and "argc=", then every argument (argv[0]
// included). Beside it, before it, go FILE.env (the environment, NUL-terminated entries) and
// FILE.fds (the open descriptors, one number a line). The file appears whole (written to a
// temporary name, then renamed). With $ZV_ARGV_ECHO_HOLD set to a descriptor it then reads
// that descriptor until the end of file, so that it can be seen running until the test closes
// the pipe's other end or ends. Started raised, it first announces its start as the setup does.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/process/elevation_notice.h"

extern char** environ;

namespace {

bool WriteWhole(const std::string& path, const std::string& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    platform::process::AnnounceStart();
    const char* out = getenv("ZV_ARGV_ECHO_OUT");
    if (!out || !*out) out = "argv-echo.record";
    std::string descriptors;
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(fds))
            if (entry->d_name[0] != '.' && atoi(entry->d_name) != dirfd(fds))
                descriptors += std::string(entry->d_name) + "\n";
        closedir(fds);
    }
    std::string environment;
    for (char** entry = environ; *entry; ++entry) {
        environment += *entry;
        environment += '\0';
    }
    if (!WriteWhole(std::string(out) + ".fds", descriptors) ||
        !WriteWhole(std::string(out) + ".env", environment))
        return 3;
    char cwd[4096] = "";
    if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
    const char* home = getenv("HOME");
    std::string record;
    auto field = [&record](const std::string& text) {
        record += text;
        record += '\0';
    };
    field("uid=" + std::to_string(getuid()));
    field("gid=" + std::to_string(getgid()));
    field("pid=" + std::to_string(getpid()));
    field(std::string("cwd=") + cwd);
    field(std::string("home=") + (home ? home : ""));
    field("argc=" + std::to_string(argc));
    for (int i = 0; i < argc; ++i) field(argv[i]);

    std::string temporary = std::string(out) + ".part";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 3;
    if (write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) return 4;
    close(fd);
    if (rename(temporary.c_str(), out) != 0) return 5;

    if (const char* hold = getenv("ZV_ARGV_ECHO_HOLD")) {
        const int held = atoi(hold);
        char byte;
        while (read(held, &byte, 1) < 0 && errno == EINTR) {
        }
    }
    return 0;
}
