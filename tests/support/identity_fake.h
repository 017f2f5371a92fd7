#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/identity/identity.h"

namespace zvtest {

// An identity the test sets up. While it lives it is the installed identity. One at a time.
class FakeIdentity : public platform::identity::Identity {
  public:
    FakeIdentity();
    ~FakeIdentity() override;
    FakeIdentity(const FakeIdentity&) = delete;
    FakeIdentity& operator=(const FakeIdentity&) = delete;

    uint32_t euid = 1000;
    uint32_t egid = 1000;
    std::optional<uint32_t> invokingUid;                           // none: no trusted user
    std::map<uint32_t, platform::identity::UserAccount> accounts;  // the user database
    std::optional<std::string> elevationHelper;                    // none: no helper

    // Adds an account with one group of the same number.
    void AddAccount(uint32_t uid, const std::string& name, const std::string& home);

    uint32_t EffectiveUid() override { return euid; }
    uint32_t EffectiveGid() override { return egid; }
    bool InvokingUid(uint32_t* uid) override;
    bool LookupUser(uint32_t uid, platform::identity::UserAccount* account) override;
    bool FindElevationHelper(std::string* path) override;
};

}  // namespace zvtest
