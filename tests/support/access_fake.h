#pragma once

#include <string>
#include <vector>

#include "platform/access/access_control.h"

namespace zvtest {

// Scripted answers for the access calls, with a log of the calls in order ("check", "grant",
// "reset", each with its path). While it lives it is the installed access control. One at a
// time.
class FakeAccessControl : public platform::access::AccessControl {
  public:
    FakeAccessControl();
    ~FakeAccessControl() override;
    FakeAccessControl(const FakeAccessControl&) = delete;
    FakeAccessControl& operator=(const FakeAccessControl&) = delete;

    // Answers in turn; when a list runs out its last answer repeats (false for an empty one).
    std::vector<bool> checkAnswers;
    std::vector<bool> grantAnswers;
    std::vector<bool> resetAnswers;
    std::vector<std::string> calls;
    std::vector<std::string> paths;

    bool HasFullAccess(const std::string& path) override;
    bool GrantFullControl(const std::string& path) override;
    bool ResetAccess(const std::string& path) override;

  private:
    bool Next(const char* call, const std::string& path, const std::vector<bool>& answers,
              size_t* used);
    size_t checks_ = 0, grants_ = 0, resets_ = 0;
};

}  // namespace zvtest
