#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "bootstrapper/bootstrap.h"
#include "bootstrapper/gui_controller_interface.h"

namespace Bootstrapper {

// What the controller asks of the work side of the setup.
class IBootstrapWork {
  public:
    virtual ~IBootstrapWork() = default;
    // Starts the "Bootstrapper" thread; false when it could not be started.
    virtual bool StartThread() = 0;
    virtual bool IsSetupMode() const = 0;
    virtual bool IsConversionMode() const = 0;
    // Set by the "Bootstrapper" thread at its start, cleared at its end.
    virtual bool IsRunning() const = 0;
    // Asks the state machine for STATE_EXITING.
    virtual void RequestExit() = 0;
    virtual int32_t GetInstalledAgentVersion(int32_t channelMask) = 0;
    // The run's four-letter locale tag.
    virtual std::string GetLocale() = 0;
    virtual bool IsVelmoraTool() const = 0;
};

using BootstrapFactory = std::function<std::shared_ptr<IBootstrapWork>(IGuiController*)>;

// The real work side: a Bootstrap made from the parts (its constructor does the setup flow's
// start-up work); releasing it joins its thread.
BootstrapFactory MakeBootstrapFactory(BootstrapParts parts);

}  // namespace Bootstrapper
