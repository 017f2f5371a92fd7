#pragma once

namespace Zelvarn::System {

// Whether the program runs with administrator rights (as the superuser).
bool IsUserAdmin();

}  // namespace Zelvarn::System
