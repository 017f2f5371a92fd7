/*
 * Installs itself as the access control when constructed and clears it when destroyed; the three
 * overrides go through Next, which logs the call and picks its scripted answer.
 */
#include "support/access_fake.h"

namespace zvtest {

FakeAccessControl::FakeAccessControl() {
    platform::access::SetAccessControl(this);
}

FakeAccessControl::~FakeAccessControl() {
    platform::access::SetAccessControl(nullptr);
}

bool FakeAccessControl::Next(const char* call, const std::string& path,
                             const std::vector<bool>& answers, size_t* used) {
    calls.emplace_back(call);
    paths.push_back(path);
    if (answers.empty()) return false;
    // With answers {true, false}, successive calls give true, false, false: the index stays on the
    // last entry while the count goes on.
    size_t index = *used < answers.size() ? *used : answers.size() - 1;
    ++*used;
    return answers[index];
}

bool FakeAccessControl::HasFullAccess(const std::string& path) {
    return Next("check", path, checkAnswers, &checks_);
}

bool FakeAccessControl::GrantFullControl(const std::string& path) {
    return Next("grant", path, grantAnswers, &grants_);
}

bool FakeAccessControl::ResetAccess(const std::string& path) {
    return Next("reset", path, resetAnswers, &resets_);
}

}  // namespace zvtest
