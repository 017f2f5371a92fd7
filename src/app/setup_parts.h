#pragma once

#include <functional>

#include "app/install_choices.h"
#include "bootstrapper/bootstrap.h"

namespace Bootstrapper {

struct SetupParts {
    // The setup flow's updater and agent manager.
    BootstrapParts bootstrap;
    // The options screen's side of the agent manager, once the setup flow has made it.
    std::function<InstallChoices*()> installChoices;
};

SetupParts MakeSetupParts();

}  // namespace Bootstrapper
