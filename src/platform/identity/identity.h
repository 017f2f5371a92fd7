#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Who the program runs as, in the terms the Windows code asks about: the user, whether it is
// an administrator (root), the user a root process was started for, and the elevation helper.
namespace platform::identity {

// A uid or gid that names nobody (what /proc/self/loginuid holds for no login).
inline constexpr uint32_t kNoId = 0xFFFFFFFF;

struct UserAccount {
    uint32_t uid = kNoId;
    uint32_t gid = kNoId;          // the primary group
    std::vector<uint32_t> groups;  // every group of the user, the primary one included
    std::string name;
    std::string home;
    std::string shell;  // the login shell; empty when the database names none
};

// The seam: the real implementation is the default, tests install another.
class Identity {
  public:
    virtual ~Identity() = default;

    virtual uint32_t EffectiveUid() = 0;
    virtual uint32_t EffectiveGid() = 0;

    // The user a root process was started for: $SUDO_UID, else the login uid. False when
    // neither names a user (unset, not a plain decimal number, or the "no login" value).
    virtual bool InvokingUid(uint32_t* uid) = 0;

    // The account of a uid from the user database; false when there is none.
    virtual bool LookupUser(uint32_t uid, UserAccount* account) = 0;

    // The program that runs another one with raised rights as "helper PROGRAM ARGS...":
    // $ZV_ELEVATE_HELPER when set (searched on PATH when it has no '/'), else pkexec when it
    // is on PATH. False when there is none, so elevation is not possible.
    virtual bool FindElevationHelper(std::string* path) = 0;
};

// getuid and friends, the user database, $SUDO_UID and the login uid file.
class PosixIdentity : public Identity {
  public:
    // The login uid is read from loginUidFile, which tests may point at a fixture.
    explicit PosixIdentity(std::string loginUidFile = "/proc/self/loginuid");

    uint32_t EffectiveUid() override;
    uint32_t EffectiveGid() override;
    bool InvokingUid(uint32_t* uid) override;
    bool LookupUser(uint32_t uid, UserAccount* account) override;
    bool FindElevationHelper(std::string* path) override;

  private:
    std::string loginUidFile_;
};

// The identity in use: the real one unless a test installed another.
Identity& CurrentIdentity();

// Installs another identity (kept by the caller while installed); null restores the real one.
// Meant for tests, at points where no other thread uses it.
void SetIdentity(Identity* identity);

// An administrator is the superuser.
inline bool IsAdmin() {
    return CurrentIdentity().EffectiveUid() == 0;
}

// The SIDs that stand for a uid and a gid: "S-1-22-1-<uid>" and "S-1-22-2-<gid>".
std::string UserSid(uint32_t uid);
std::string GroupSid(uint32_t gid);

// The path of a program: as given when it holds a '/', else the first executable regular file
// of that name in the folders of $PATH. False when there is none.
bool FindProgram(const std::string& name, std::string* path);

}  // namespace platform::identity
