/*
 * Passes the administrator question on to the platform's identity layer.
 */
#include "core/system/is_user_admin.h"

#include "platform/identity/identity.h"

namespace Zelvarn::System {

bool IsUserAdmin() {
    return platform::identity::IsAdmin();
}

}  // namespace Zelvarn::System
