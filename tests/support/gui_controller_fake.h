#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "bootstrapper/gui_controller_interface.h"

namespace zvtest {

// A window controller without a window: it keeps what the work side writes and records the
// progress calls. Pass its address where the work side takes a controller. Queued tasks run
// only when the test calls RunUiTasks, on the test's thread. Safe to call from several threads.
class FakeGuiController : public Bootstrapper::IGuiController {
  public:
    struct ProgressCall {
        int32_t zone;
        float fraction;
        bool operator==(const ProgressCall&) const = default;
    };

    // Called after every SetProgress with its arguments, outside the fake's lock; a test may
    // call RequestQuit from here to stop a run part-way.
    std::function<void(int32_t zone, float fraction)> onProgress;

    void RequestQuit() { quit_.store(true); }

    std::vector<ProgressCall> ProgressCalls() const;
    // Runs the queued tasks in push order; tasks they post wait for the next call. Answers how
    // many ran.
    size_t RunUiTasks();
    size_t PendingUiTasks() const;
    int32_t RequestedUiState() const;
    std::vector<Bootstrapper::InstallFormInfo> ShownForms() const;

    // The zone and the fraction within it, as last given (no overall bar arithmetic).
    void SetProgress(int32_t zone, float fraction) override;
    int32_t GetProgressZone() const override;
    float GetProgress() const override;
    bool IsQuitRequested() const override { return quit_.load(); }
    void SetFinished() override { finished_.store(true); }
    bool IsFinished() const override { return finished_.load(); }
    void SetElevationRestartPending() override { elevationPending_.store(true); }
    bool IsElevationRestartPending() const override { return elevationPending_.load(); }
    void SetRegisterWait(bool waiting) override { registerWait_.store(waiting); }
    bool IsRegisterWait() const override { return registerWait_.load(); }
    void SetError(const Bootstrapper::ControllerError& error) override;
    Bootstrapper::ControllerError GetError() const override;
    void PostUiTask(std::function<void()> task) override;
    void SetRequestedUiState(int32_t state) override;
    void ShowInstallForm(const Bootstrapper::InstallFormInfo& form) override;

  private:
    std::atomic<bool> quit_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> elevationPending_{false};
    std::atomic<bool> registerWait_{false};

    mutable std::mutex mutex_;
    int32_t zone_ = Bootstrapper::ZONE_VERSIONCHECK;
    float progress_ = 0.0f;
    std::vector<ProgressCall> progressCalls_;
    Bootstrapper::ControllerError error_;
    std::vector<std::function<void()>> tasks_;
    int32_t requestedUiState_ = Bootstrapper::UISTATE_RUNNING_INVISIBLE;
    std::vector<Bootstrapper::InstallFormInfo> shownForms_;
};

}  // namespace zvtest
