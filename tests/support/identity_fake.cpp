/*
 * Answers identity queries from fields the test fills in, and installs itself on construction.
 * Lookups that find nothing return false and leave the output untouched.
 */
#include "support/identity_fake.h"

namespace zvtest {

FakeIdentity::FakeIdentity() {
    platform::identity::SetIdentity(this);
}

FakeIdentity::~FakeIdentity() {
    // Installs null rather than an earlier identity, so an outer fake would not come back.
    platform::identity::SetIdentity(nullptr);
}

void FakeIdentity::AddAccount(uint32_t uid, const std::string& name, const std::string& home) {
    platform::identity::UserAccount account;
    account.uid = uid;
    account.gid = uid;
    account.groups = {uid};
    account.name = name;
    account.home = home;
    // Adding the same uid again replaces the whole account.
    accounts[uid] = account;
}

bool FakeIdentity::InvokingUid(uint32_t* uid) {
    if (!invokingUid) return false;
    *uid = *invokingUid;
    return true;
}

bool FakeIdentity::LookupUser(uint32_t uid, platform::identity::UserAccount* account) {
    auto it = accounts.find(uid);
    if (it == accounts.end()) return false;
    *account = it->second;
    return true;
}

bool FakeIdentity::FindElevationHelper(std::string* path) {
    if (!elevationHelper) return false;
    *path = *elevationHelper;
    return true;
}

}  // namespace zvtest
