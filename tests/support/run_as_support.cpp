/*
 * Runs a check in a forked child under another uid and brings its small integer result back as the
 * exit code.
 */
#include "support/run_as_support.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zvtest {

int RunAs(uid_t uid, const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        // Groups and gid go first, since after setuid the process may no longer change them.
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0 ||
            ::getuid() != uid)
            _exit(99);
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    int code = WEXITSTATUS(status);
    // 99 is reserved for a failed drop, so a body must not return it.
    return code == 99 ? -1 : code;
}

// {true, false, true} gives 5; an exit code carries only eight answers.
int AnswerBits(std::initializer_list<bool> answers) {
    int bits = 0, bit = 1;
    for (bool answer : answers) {
        if (answer) bits |= bit;
        bit <<= 1;
    }
    return bits;
}

}  // namespace zvtest
