#pragma once

#include <string>

// Whether the current user may fully use a file or folder, and widening that for the current
// user alone. Nothing here follows a symbolic link when it changes permissions, makes anything
// group- or world-writable, or grants anyone but the current user.
namespace platform::access {

// The seam: the real implementation is the default, tests install another.
class AccessControl {
  public:
    virtual ~AccessControl() = default;

    // Full use for the effective user: read, write and (for a folder) enter. A plain file is
    // not asked to be executable, which data files never are on Linux.
    virtual bool HasFullAccess(const std::string& path) = 0;

    // Gives the current user full use of the object: the owner's own permission bits when it
    // is the owner, else an ACL entry for its uid (and for a folder the same entry in the
    // default ACL, so what is created inside inherits it). The current user is the effective
    // one; for the superuser it is the user the process was started for (the identity's
    // invoking uid), and with none there is nothing to grant. Either every change is made or
    // none; false when the object is a symbolic link, missing, or may not be changed.
    virtual bool GrantFullControl(const std::string& path) = 0;

    // Strips the object to its plain mode bits: no named ACL entries, no mask, no default
    // ACL; the owner gets full use (rwx for a folder, rw for a file keeping its x bit), the
    // group and others keep exactly their own entries' rights, so nobody gains anything.
    virtual bool ResetAccess(const std::string& path) = 0;
};

// faccessat with the effective ids, and POSIX ACLs through libacl.
class PosixAccessControl : public AccessControl {
  public:
    bool HasFullAccess(const std::string& path) override;
    bool GrantFullControl(const std::string& path) override;
    bool ResetAccess(const std::string& path) override;
};

// The access control in use: the real one unless a test installed another.
AccessControl& CurrentAccessControl();

// Installs another (kept by the caller while installed); null restores the real one. Meant for
// tests, at points where no other thread uses it.
void SetAccessControl(AccessControl* control);

}  // namespace platform::access
