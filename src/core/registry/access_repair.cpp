/*
 * Refuses null and empty paths before they reach the current access control, and builds the repair
 * sequence from the three single operations.
 */
#include "core/registry/access_repair.h"

#include "platform/access/access_control.h"

namespace {

platform::access::AccessControl& Control() {
    return platform::access::CurrentAccessControl();
}

}  // namespace

bool HasFullAccess(const char* path) {
    return path && *path && Control().HasFullAccess(path);
}

bool GrantFullControl(const char* path) {
    return path && *path && Control().GrantFullControl(path);
}

bool ResetDacl(const char* path) {
    return path && *path && Control().ResetAccess(path);
}

bool EnsureAccess(const char* path) {
    if (!path || !*path) return false;
    if (GrantFullControl(path) && HasFullAccess(path)) return true;
    // The reset's own answer is ignored, because the grant and check after it decide. A failed
    // grant skips its check and comes here directly.
    ResetDacl(path);
    if (GrantFullControl(path) && HasFullAccess(path)) return true;
    ResetDacl(path);
    return HasFullAccess(path);
}
