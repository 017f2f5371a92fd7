#pragma once

#include <string>
#include <utility>

#include "platform/system/system_info.h"

namespace zvtest {

// Stands in for the program's path and the host name while it lives; an empty field answers
// false, as when the system cannot tell.
class FakeSystemInfo : public platform::SystemInfo {
  public:
    explicit FakeSystemInfo(std::string executablePath = {}, std::string computerName = "host")
        : path(std::move(executablePath)), name(std::move(computerName)) {
        previous_ = platform::SetSystemInfoForTesting(this);
    }
    ~FakeSystemInfo() override { platform::SetSystemInfoForTesting(previous_); }
    FakeSystemInfo(const FakeSystemInfo&) = delete;
    FakeSystemInfo& operator=(const FakeSystemInfo&) = delete;

    bool ExecutablePath(std::string* out) override {
        *out = path;
        return !path.empty();
    }
    bool ComputerName(std::string* out) override {
        *out = name;
        return !name.empty();
    }

    std::string path;
    std::string name;

  private:
    platform::SystemInfo* previous_;
};

}  // namespace zvtest
