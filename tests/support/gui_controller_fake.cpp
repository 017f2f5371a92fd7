/*
 * Records what the work side reports to its window controller and lets a test read it back.
 * Setters store under one mutex and getters return copies taken under it. Posted tasks wait in a
 * queue until RunUiTasks, and both they and onProgress run with the mutex free.
 */
#include "support/gui_controller_fake.h"

#include <utility>

namespace zvtest {

std::vector<FakeGuiController::ProgressCall> FakeGuiController::ProgressCalls() const {
    std::lock_guard lock(mutex_);
    return progressCalls_;
}

size_t FakeGuiController::RunUiTasks() {
    std::vector<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        // Swapping the queue out lets a task call PostUiTask without deadlock; what it posts lands
        // in the fresh queue.
        batch.swap(tasks_);
    }
    for (auto& task : batch)
        if (task) task();
    return batch.size();
}

size_t FakeGuiController::PendingUiTasks() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

int32_t FakeGuiController::RequestedUiState() const {
    std::lock_guard lock(mutex_);
    return requestedUiState_;
}

std::vector<Bootstrapper::InstallFormInfo> FakeGuiController::ShownForms() const {
    std::lock_guard lock(mutex_);
    return shownForms_;
}

void FakeGuiController::SetProgress(int32_t zone, float fraction) {
    {
        std::lock_guard lock(mutex_);
        zone_ = zone;
        progress_ = fraction;
        progressCalls_.push_back({zone, fraction});
    }
    // The mutex is not recursive, so a handler that calls GetProgress needs it released first.
    if (onProgress) onProgress(zone, fraction);
}

int32_t FakeGuiController::GetProgressZone() const {
    std::lock_guard lock(mutex_);
    return zone_;
}

float FakeGuiController::GetProgress() const {
    std::lock_guard lock(mutex_);
    return progress_;
}

void FakeGuiController::SetError(const Bootstrapper::ControllerError& error) {
    std::lock_guard lock(mutex_);
    error_ = error;
}

Bootstrapper::ControllerError FakeGuiController::GetError() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void FakeGuiController::PostUiTask(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
}

void FakeGuiController::SetRequestedUiState(int32_t state) {
    std::lock_guard lock(mutex_);
    requestedUiState_ = state;
}

void FakeGuiController::ShowInstallForm(const Bootstrapper::InstallFormInfo& form) {
    std::lock_guard lock(mutex_);
    shownForms_.push_back(form);
}

}  // namespace zvtest
