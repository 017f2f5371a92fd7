#pragma once

#include <sys/types.h>

#include <functional>
#include <initializer_list>

namespace zvtest {

// Root passes every permission check, so checks that matter run in a forked child that has
// dropped its groups, gid and uid to uid (and a gid of the same number). The body answers the
// child's exit code; RunAs answers it, or -1 when the child could not drop or did not exit.
int RunAs(uid_t uid, const std::function<int()>& body);

// Packs answers into an exit code: bit 0 the first answer, bit 1 the second, and so on.
int AnswerBits(std::initializer_list<bool> answers);

}  // namespace zvtest
