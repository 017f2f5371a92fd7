/*
 * Gathers the answers to the agent's install form and sends them until the install begins. An
 * incoming form is either filled in silently or copied into a UI task for the window. Changed
 * answers are written under lock_ together with a flag, and event_ is signalled after the lock is
 * released. WaitForInstallConfiguration wakes on that signal, reads the flags and sends a
 * snapshot, so the agent is handed a copy and not the shared request. lock_ is not recursive, so
 * code holding it must not call another method that takes it.
 */
#include "agent_bridge/simple_install_context.h"

#include <algorithm>
#include <utility>

#include "core/string/compare.h"
#include "core/time/time.h"
#include "log/record.h"
#include "log/source.h"

namespace Bootstrapper {

namespace {

constexpr int kDebug = 1;
// The longest a turn of the wait blocks, and so roughly how late a quit or stop is noticed.
constexpr uint32_t kPollMilliseconds = 100;
constexpr int64_t kResendNanoseconds = 5'000'000'000;

bool SameNoCase(const std::string& a, const std::string& b) {
    return Zelvarn::String::EqualNoCase(a.c_str(), b.c_str());
}

// Copies field by field, so a field added to the record must be added here too or it won't reach
// the agent. The caller holds the lock that guards the source.
Agent::Scoped<Agent::LocalRequestInfo> CopyRequest(const Agent::LocalRequestInfo& from) {
    Agent::Scoped<Agent::LocalRequestInfo> copy(new Agent::LocalRequestInfo);
    copy->installFolder = from.installFolder;
    copy->expansionLevel = from.expansionLevel;
    copy->primaryLanguage = from.primaryLanguage;
    copy->audioLocale = from.audioLocale;
    copy->textLocale = from.textLocale;
    copy->shortcut = from.shortcut;
    copy->languages = from.languages;
    copy->authenticationKey = from.authenticationKey;
    copy->licenceAccepted = from.licenceAccepted;
    copy->finalized = from.finalized;
    copy->tomeKind = from.tomeKind;
    copy->tomeValue = from.tomeValue;
    return copy;
}

}  // namespace

InstallFormInfo MakeInstallFormInfo(const Agent::InstallForm& form) {
    InstallFormInfo info;
    info.installFolder = form.gameDir.chosenFolder;
    info.shownLocation = form.gameDir.chosenFolder;
    info.folderName = form.gameDir.folderName;
    // A negative size from the agent means nothing is needed, not 16 EiB.
    info.requiredSpace =
        form.gameDir.requiredSpace > 0 ? static_cast<uint64_t>(form.gameDir.requiredSpace) : 0;
    info.errorCode = static_cast<int32_t>(form.gameDir.error);
    return info;
}

std::function<void()> MakeShowInstallFormTask(IGuiController* gui, InstallFormInfo info) {
    // The task owns its copy of the info, so the agent's form may be gone when the UI thread runs
    // it. gui is a plain pointer and must outlive the queued task.
    return [gui, info = std::move(info)] { gui->ShowInstallForm(info); };
}

SimpleInstallContext::SimpleInstallContext(const std::string& setupArchivePath,
                                           Agent::AgentManager* manager, IGuiController* gui,
                                           std::string uid, std::string patchUrl,
                                           std::string productCode, std::string locale,
                                           std::string region)
    : gui_(gui),
      uid_(std::move(uid)),
      patchUrl_(std::move(patchUrl)),
      productCode_(std::move(productCode)),
      locale_(std::move(locale)),
      region_(std::move(region)),
      manager_(manager),
      request_(new Agent::LocalRequestInfo) {
    // Kind 1 carries the archive's path; kind 0 goes with an empty value until a form brings a
    // torrent.
    request_->tomeKind = setupArchivePath.empty() ? 0 : 1;
    request_->tomeValue = setupArchivePath;
    request_->shortcut = "all";
}

Agent::InstallType SimpleInstallContext::GetInstallType() {
    std::lock_guard<std::mutex> guard(lock_);
    return request_->tomeKind == 1 ? Agent::kInstallDisc : Agent::kInstallDownload;
}

void SimpleInstallContext::OnInstallForm(Agent::Scoped<Agent::InstallForm> form) {
    if (form) PostInstallForm(*form);
}

void SimpleInstallContext::SetInstallFolder(const std::string& folder) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A folder that differs only in case counts as unchanged: the old spelling stays and
        // nothing is sent.
        if (SameNoCase(request_->installFolder, folder)) return;
        request_->installFolder = folder;
        // Set before the signal, so the woken wait finds the flag already up.
        answered_ = true;
    }
    event_.Signal();
}

void SimpleInstallContext::SetShortcutOption(bool createShortcut) {
    const std::string shortcut = createShortcut ? "all" : "none";
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (SameNoCase(request_->shortcut, shortcut)) return;
        request_->shortcut = shortcut;
        answered_ = true;
    }
    event_.Signal();
}

void SimpleInstallContext::AddLanguage(const std::string& language) {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string>& languages = request_->languages;
    if (std::none_of(languages.begin(), languages.end(),
                     [&](const std::string& known) { return SameNoCase(known, language); }))
        languages.push_back(language);
    // The first language added becomes the primary one, and later ones don't displace it.
    if (request_->primaryLanguage.empty()) request_->primaryLanguage = language;
}

void SimpleInstallContext::Confirm() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        request_->finalized = true;
        answered_ = true;
    }
    event_.Signal();
}

// Fills only what both the form and the request lack, but also returns true when the request
// already held the missing answer. With "/opt/Halvane" set and no chosen folder in the form, the
// folder is kept and the result is true, so the answers are sent again.
bool SimpleInstallContext::TryCompleteSilently(const Agent::InstallForm& form) {
    std::lock_guard<std::mutex> guard(lock_);
    bool filled = false;
    if (form.language.chosen.empty() && !form.language.defaults.empty()) {
        if (request_->languages.empty()) {
            request_->languages = form.language.defaults;
            request_->primaryLanguage = request_->languages.front();
        }
        filled = true;
    }
    if (form.gameDir.chosenFolder.empty()) {
        // The parts are joined without a separator, so the default folder has to end in one:
        // "C:\Games\" and "Halvane" give "C:\Games\Halvane".
        if (request_->installFolder.empty())
            request_->installFolder = form.gameDir.defaultFolder + form.gameDir.folderName;
        filled = true;
    }
    if (!form.eula.accepted) {
        request_->licenceAccepted = true;
        filled = true;
    }
    // The form's torrent replaces an archive path given at construction. It doesn't count as
    // filled, so a form with nothing else open still goes to the window.
    if (!form.tomePath.torrent.empty()) {
        request_->tomeKind = 0;
        request_->tomeValue = form.tomePath.torrent;
    }
    return filled;
}

void SimpleInstallContext::PostInstallForm(const Agent::InstallForm& form) {
    if (TryCompleteSilently(form)) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            answered_ = true;
        }
        event_.Signal();
        return;
    }
    gui_->PostUiTask(MakeShowInstallFormTask(gui_, MakeInstallFormInfo(form)));
}

void SimpleInstallContext::PostInstallStarted() {
    // The task captures this local pointer and not the context, so it doesn't depend on the
    // context's lifetime. It is posted before started_ is set, so the screen change is already
    // queued when the wait returns.
    IGuiController* gui = gui_;
    gui_->PostUiTask([gui] { gui->SetRequestedUiState(UISTATE_RUNNING_INSTALL_PROGRESS); });
    {
        std::lock_guard<std::mutex> guard(lock_);
        started_ = true;
    }
    event_.Signal();
}

Agent::Scoped<Agent::LocalRequestInfo> SimpleInstallContext::Snapshot() const {
    std::lock_guard<std::mutex> guard(lock_);
    return CopyRequest(*request_);
}

void SimpleInstallContext::SendRequest() {
    // Snapshot has released the lock by the time the manager is called.
    manager_->SetLocalRequestInfo(uid_, Snapshot());
}

void SimpleInstallContext::WaitForInstallConfiguration(const std::function<bool()>& stop) {
    HLVN_LOG(hlvn::log::GetBSAgentManagerSource(), kDebug)
        << "Waiting for user to finish installation configuration.";
    // Counts from the start of the wait and then from each timed resend; sends caused by a change
    // don't move it.
    int64_t lastSent = Zelvarn::Time::Now();
    while (!gui_->IsQuitRequested()) {
        if (event_.Wait(kPollMilliseconds)) {
            bool send = false;
            {
                std::lock_guard<std::mutex> guard(lock_);
                // A started install wins over a waiting answer, which is then not sent.
                if (started_) return;
                // Reads and clears in one step under the lock, so several changes made before this
                // turn go out as a single request.
                send = std::exchange(answered_, false);
            }
            if (send) SendRequest();
            continue;
        }
        int64_t now = Zelvarn::Time::Now();
        if (now - lastSent > kResendNanoseconds) {
            lastSent = now;
            {
                std::lock_guard<std::mutex> guard(lock_);
                // A timed repeat goes out as not final, and the answers stay so until Confirm is
                // called again.
                request_->finalized = false;
            }
            SendRequest();
        } else if (stop && stop()) {
            return;
        }
    }
}

}  // namespace Bootstrapper
