#include <acl/libacl.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "platform/access/access_control.h"
#include "platform/file/safe_open.h"
#include "platform/identity/identity.h"

namespace platform::access {
namespace {

using platform::OpenPathWithoutLinks;

struct AclFree {
    void operator()(acl_t acl) const { acl_free(acl); }
};
using AclPtr = std::unique_ptr<std::remove_pointer_t<acl_t>, AclFree>;

// The object itself, reached without following a link in any component, and a path that names
// exactly it, so every change goes through its descriptor.
class PinnedObject {
  public:
    explicit PinnedObject(const std::string& path) : fd_(OpenPathWithoutLinks(path.c_str())) {
        if (fd_ >= 0 && ::fstat(fd_, &status_) == 0 &&
            (S_ISDIR(status_.st_mode) || S_ISREG(status_.st_mode))) {
            path_ = "/proc/self/fd/" + std::to_string(fd_);
            valid_ = true;
        }
    }
    ~PinnedObject() {
        if (fd_ >= 0) ::close(fd_);
    }
    PinnedObject(const PinnedObject&) = delete;
    PinnedObject& operator=(const PinnedObject&) = delete;

    bool valid() const { return valid_; }
    bool isFolder() const { return S_ISDIR(status_.st_mode); }
    const struct stat& status() const { return status_; }
    const char* path() const { return path_.c_str(); }

  private:
    int fd_;
    struct stat status_ {};
    std::string path_;
    bool valid_ = false;
};

// Adds perms to the entry of the tag (and the qualifier, for ACL_USER), creating it.
bool AddPermissions(acl_t* acl, acl_tag_t tag, uid_t uid, acl_perm_t perms) {
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(*acl, which, &entry) == 1;
         which = ACL_NEXT_ENTRY) {
        acl_tag_t entryTag;
        if (acl_get_tag_type(entry, &entryTag) != 0) return false;
        if (entryTag != tag) continue;
        if (tag == ACL_USER) {
            void* qualifier = acl_get_qualifier(entry);
            if (!qualifier) return false;
            bool same = *static_cast<uid_t*>(qualifier) == uid;
            acl_free(qualifier);
            if (!same) continue;
        }
        acl_permset_t permset;
        if (acl_get_permset(entry, &permset) != 0) return false;
        for (acl_perm_t perm : {ACL_READ, ACL_WRITE, ACL_EXECUTE})
            if ((perms & perm) && acl_add_perm(permset, perm) != 0) return false;
        return acl_set_permset(entry, permset) == 0;
    }
    if (acl_create_entry(acl, &entry) != 0 || acl_set_tag_type(entry, tag) != 0) return false;
    if (tag == ACL_USER && acl_set_qualifier(entry, &uid) != 0) return false;
    acl_permset_t permset;
    if (acl_get_permset(entry, &permset) != 0 || acl_clear_perms(permset) != 0) return false;
    for (acl_perm_t perm : {ACL_READ, ACL_WRITE, ACL_EXECUTE})
        if ((perms & perm) && acl_add_perm(permset, perm) != 0) return false;
    return acl_set_permset(entry, permset) == 0;
}

// A default ACL for a folder that has none: the owner and the named user in full, group and
// others no more than their current rights without write. What is created inside then never
// comes out group- or world-writable (a default ACL replaces the umask).
AclPtr NewDefaultAcl(mode_t mode, uid_t uid) {
    mode_t base = S_IRWXU | (mode & (S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH));
    acl_t raw = acl_from_mode(base);
    if (!raw) return nullptr;
    bool ok = AddPermissions(&raw, ACL_USER, uid, ACL_READ | ACL_WRITE | ACL_EXECUTE) &&
              acl_calc_mask(&raw) == 0;
    AclPtr acl(raw);
    if (!ok) return nullptr;
    return acl;
}

// The list with perms added for the user and the mask widened to let them through; null on
// failure. acl_create_entry may move the list, so it is handed around by its address.
AclPtr WithUser(acl_t list, uid_t uid, acl_perm_t perms) {
    acl_t raw = acl_dup(list);
    if (!raw) return nullptr;
    bool ok = AddPermissions(&raw, ACL_USER, uid, perms) && acl_calc_mask(&raw) == 0;
    AclPtr acl(raw);
    if (!ok || acl_valid(acl.get()) != 0) return nullptr;
    return acl;
}

bool ChangeMode(const PinnedObject& object, mode_t mode) {
    return ::chmod(object.path(), mode) == 0;
}

}  // namespace

bool PosixAccessControl::HasFullAccess(const std::string& path) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) return false;
    int wanted = R_OK | W_OK | (S_ISDIR(status.st_mode) ? X_OK : 0);
    return ::faccessat(AT_FDCWD, path.c_str(), wanted, AT_EACCESS) == 0;
}

bool PosixAccessControl::GrantFullControl(const std::string& path) {
    PinnedObject object(path);
    if (!object.valid()) return false;
    uid_t uid = ::geteuid();
    if (uid == 0) {
        // An elevated copy works for the user it was started for; the superuser itself needs
        // no entry.
        uint32_t invoking;
        if (!identity::CurrentIdentity().InvokingUid(&invoking) || invoking == 0) return true;
        uid = invoking;
    }
    mode_t mode = object.status().st_mode;
    acl_perm_t wanted = ACL_READ | ACL_WRITE | (object.isFolder() ? ACL_EXECUTE : 0);

    if (object.status().st_uid == uid) {
        // The owner's rights are its mode bits; that works on every file system.
        mode_t bits = S_IRUSR | S_IWUSR | (object.isFolder() ? S_IXUSR : 0);
        return (mode & bits) == bits || ChangeMode(object, (mode & 07777) | bits);
    }

    AclPtr previous(acl_get_file(object.path(), ACL_TYPE_ACCESS));
    if (!previous) return false;
    AclPtr access = WithUser(previous.get(), uid, wanted);
    if (!access) return false;

    AclPtr inherited;
    if (object.isFolder()) {
        AclPtr current(acl_get_file(object.path(), ACL_TYPE_DEFAULT));
        if (!current) return false;
        inherited = acl_entries(current.get()) == 0
                        ? NewDefaultAcl(mode, uid)
                        : WithUser(current.get(), uid, ACL_READ | ACL_WRITE | ACL_EXECUTE);
        if (!inherited) return false;
    }

    if (acl_set_file(object.path(), ACL_TYPE_ACCESS, access.get()) != 0) return false;
    if (inherited && acl_set_file(object.path(), ACL_TYPE_DEFAULT, inherited.get()) != 0) {
        // All or nothing: put the access list back as it was.
        acl_set_file(object.path(), ACL_TYPE_ACCESS, previous.get());
        return false;
    }
    return true;
}

bool PosixAccessControl::ResetAccess(const std::string& path) {
    PinnedObject object(path);
    if (!object.valid()) return false;
    mode_t owner =
        object.isFolder() ? S_IRWXU : (S_IRUSR | S_IWUSR | (object.status().st_mode & S_IXUSR));
    // With extended entries the mode's group bits show the mask; the group's own rights are
    // in its entry, and nobody may come out with more than it had.
    mode_t others = object.status().st_mode & (S_IRWXG | S_IRWXO);
    AclPtr current(acl_get_file(object.path(), ACL_TYPE_ACCESS));
    if (current) {
        others = 0;
        acl_entry_t entry;
        for (int which = ACL_FIRST_ENTRY; acl_get_entry(current.get(), which, &entry) == 1;
             which = ACL_NEXT_ENTRY) {
            acl_tag_t tag;
            acl_permset_t permset;
            if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &permset) != 0)
                return false;
            int shift = tag == ACL_GROUP_OBJ ? 3 : tag == ACL_OTHER ? 0 : -1;
            if (shift < 0) continue;
            if (acl_get_perm(permset, ACL_READ) == 1) others |= S_IROTH << shift;
            if (acl_get_perm(permset, ACL_WRITE) == 1) others |= S_IWOTH << shift;
            if (acl_get_perm(permset, ACL_EXECUTE) == 1) others |= S_IXOTH << shift;
        }
    } else if (errno != ENOTSUP) {
        return false;
    }
    mode_t mode = owner | others;
    AclPtr minimal(acl_from_mode(mode));
    if (!minimal) return false;
    if (acl_set_file(object.path(), ACL_TYPE_ACCESS, minimal.get()) != 0) {
        // A file system without ACLs has only the mode bits.
        if (errno != ENOTSUP || !ChangeMode(object, (object.status().st_mode & 07000) | mode))
            return false;
    }
    if (object.isFolder() && acl_delete_def_file(object.path()) != 0 && errno != ENOTSUP)
        return false;
    return true;
}

}  // namespace platform::access
