#pragma once

#include "bootstrapper/bootstrap.h"

namespace Bootstrapper {

// The setup flow's updater and agent manager as the program uses them.
BootstrapParts MakeSetupBootstrapParts();

}  // namespace Bootstrapper
