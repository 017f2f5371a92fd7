#include "gui/bootstrap_work.h"

#include <atomic>

#include "bootstrapper/conversion_mode.h"
#include "bootstrapper/settings.h"

namespace Bootstrapper {
namespace {

class BootstrapWork : public IBootstrapWork {
  public:
    BootstrapWork(IGuiController* controller, BootstrapParts parts)
        : controller_(controller), bootstrap_(controller, std::move(parts)) {}
    // Joins the "Bootstrapper" thread.
    ~BootstrapWork() override { bootstrap_.JoinThread(); }

    bool StartThread() override {
        // Set before the thread exists, so that it is seen by everything the thread does; a
        // second call (refused while a thread exists) leaves it set.
        const bool before = started_.exchange(true);
        const bool started = bootstrap_.StartThread();
        if (!started && !before) started_.store(false);
        return started;
    }
    bool IsSetupMode() const override { return bootstrap_.IsSetupMode(); }
    bool IsConversionMode() const override { return Bootstrapper::IsConversionMode(); }
    // The thread clears its running flag and then sets the controller's finished flag: until
    // that last call it still calls into the controller, which must not be closed and freed yet.
    bool IsRunning() const override {
        return bootstrap_.IsRunning() || (started_.load() && !controller_->IsFinished());
    }
    void RequestExit() override { bootstrap_.RequestState(STATE_EXITING); }
    int32_t GetInstalledAgentVersion(int32_t channelMask) override {
        return bootstrap_.locator().GetInstalledAgentVersion(channelMask);
    }
    std::string GetLocale() override { return bootstrap_.locator().GetLocale(); }
    bool IsVelmoraTool() const override { return Settings::Get().isVelmoraTool; }

  private:
    IGuiController* controller_;
    std::atomic<bool> started_{false};
    Bootstrap bootstrap_;
};

}  // namespace

BootstrapFactory MakeBootstrapFactory(BootstrapParts parts) {
    return [parts = std::move(parts)](IGuiController* controller) mutable {
        return std::make_shared<BootstrapWork>(controller, std::move(parts));
    };
}

}  // namespace Bootstrapper
