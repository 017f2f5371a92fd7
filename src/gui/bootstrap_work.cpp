#include "gui/bootstrap_work.h"

#include "bootstrapper/conversion_mode.h"
#include "bootstrapper/settings.h"

namespace Bootstrapper {
namespace {

class BootstrapWork : public IBootstrapWork {
  public:
    BootstrapWork(IGuiController* controller, BootstrapParts parts)
        : bootstrap_(controller, std::move(parts)) {}
    // Joins the "Bootstrapper" thread.
    ~BootstrapWork() override { bootstrap_.JoinThread(); }

    bool StartThread() override { return bootstrap_.StartThread(); }
    bool IsSetupMode() const override { return bootstrap_.IsSetupMode(); }
    bool IsConversionMode() const override { return Bootstrapper::IsConversionMode(); }
    bool IsRunning() const override { return bootstrap_.IsRunning(); }
    void RequestExit() override { bootstrap_.RequestState(STATE_EXITING); }
    int32_t GetInstalledAgentVersion(int32_t channelMask) override {
        return bootstrap_.locator().GetInstalledAgentVersion(channelMask);
    }
    std::string GetLocale() override { return bootstrap_.locator().GetLocale(); }
    bool IsVelmoraTool() const override { return Settings::Get().isVelmoraTool; }

  private:
    Bootstrap bootstrap_;
};

}  // namespace

BootstrapFactory MakeBootstrapFactory(BootstrapParts parts) {
    return [parts = std::move(parts)](IGuiController* controller) mutable {
        return std::make_shared<BootstrapWork>(controller, std::move(parts));
    };
}

}  // namespace Bootstrapper
