#include "core/process/launch_process.h"
#include "core/process/launch_request.h"
#include "platform/identity/identity.h"

namespace Zelvarn::System {

bool LaunchUnelevated(const char* path, const LaunchOptions& options) {
    if (!path) return false;
    platform::identity::Identity& identity = platform::identity::CurrentIdentity();
    // Only a user the system vouches for, and never root: dropping rights must drop them.
    uint32_t uid;
    if (!identity.InvokingUid(&uid) || uid == 0) return false;
    platform::identity::UserAccount account;
    if (!identity.LookupUser(uid, &account) || account.uid == 0) return false;
    return platform::process::CurrentLauncher().LaunchAsUser(account,
                                                             MakeLaunchRequest(path, options));
}

}  // namespace Zelvarn::System
