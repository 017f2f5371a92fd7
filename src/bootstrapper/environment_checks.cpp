/*
 * Answers questions about the current user and the machine by asking the platform layer, and makes
 * one registry repair. The functions keep no state between calls, and a failed lookup ends in
 * false or an empty string. The per-user id joins two steps: the stored text is read first, and a
 * random one is generated and written only when that read leaves nothing.
 */
#include "bootstrapper/environment_checks.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/registry/user_uuid.h"
#include "core/system/is_user_admin.h"
#include "platform/identity/identity.h"
#include "platform/machine/services.h"
#include "platform/random/random_bytes.h"
#include "platform/registry/registry_store.h"

namespace Bootstrapper {

namespace {

constexpr char kAgentOptionsKey[] =
    "Software\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\Agent.exe";

}  // namespace

bool IsSecondaryLogonEnabled() {
    uint32_t startType = 0;
    // A service whose start type cannot be read, for instance because it is not installed, counts
    // as not enabled.
    if (!platform::machine::QueryServiceStartType("seclogon", &startType)) return false;
    return startType != platform::machine::kServiceDisabled;
}

bool IsElevationPossible() {
    // An administrator passes without the service being queried; both kinds of user still need the
    // helper below.
    if (!Zelvarn::System::IsUserAdmin() && !IsSecondaryLogonEnabled()) return false;
    std::string helper;
    return platform::identity::CurrentIdentity().FindElevationHelper(&helper);
}

bool RepairAgentDebuggerOption() {
    using namespace platform::registry;
    RegistryStore& store = CurrentRegistryStore();
    Value value;
    uint32_t status = store.QueryValue(Hive::kLocalMachine, kAgentOptionsKey, "Debugger", &value);
    if (status == kNotFound) return true;
    // A value that cannot be read is not known to be gone.
    if (status != kSuccess) return false;
    return store.DeleteValue(Hive::kLocalMachine, kAgentOptionsKey, "Debugger") == kSuccess;
}

std::string GetProcessUserSid() {
    uint32_t uid = platform::identity::CurrentIdentity().EffectiveUid();
    if (uid == platform::identity::kNoId) return {};
    return platform::identity::UserSid(uid);
}

void NewUuidString(char* buffer) {
    // Set before anything can fail, because GetUserUuid recognises a failure by the empty text.
    buffer[0] = '\0';
    uint8_t b[16];
    if (!platform::random::RandomBytes(b)) return;
    // The masks keep the random low bits: 0xA7 becomes 0x47 here, and 0xFF becomes 0xBF in b[8].
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4: random
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // the RFC 4122 variant
    std::snprintf(buffer, kUuidTextSize,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
}

std::string GetUserUuid() {
    char id[kUserUuidSize] = {};
    ReadUserUuid(id);
    // The text decides, not the result of ReadUserUuid, so any read that leaves the buffer empty
    // leads to a new id.
    if (id[0] == '\0') {
        NewUuidString(id);
        if (id[0] != '\0') WriteUserUuid(id);
    }
    return id;
}

}  // namespace Bootstrapper
