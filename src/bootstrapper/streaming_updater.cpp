/*
 * Replaces the setup or installs the agent from a streamed package. The patch service is asked
 * once for the newest builds and manifests, and the update checks compare these with what is
 * installed. Both installations run through DownloadAndExtract, which repeats RunAttempt while the
 * extracted files fail verification. A quit comes back as false, other failures as a
 * BootstrapperException. Each attempt cleans up through scope objects whose order of destruction
 * matters, and it uses the updater's single packageFile_, so attempts must not overlap.
 */
#include "bootstrapper/streaming_updater.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "bootstrapper/bootstrap_log.h"
#include "bootstrapper/crash_report.h"
#include "bootstrapper/exceptions.h"
#include "bootstrapper/file_version.h"
#include "bootstrapper/gui_controller_interface.h"
#include "bootstrapper/locator.h"
#include "bootstrapper/package_extraction.h"
#include "bootstrapper/path_probe.h"
#include "bootstrapper/setup_events.h"
#include "bootstrapper/versioner.h"
#include "core/thread/thread.h"
#include "log/record.h"
#include "log/source.h"
#include "platform/file/file_api.h"
#include "streaming/streaming.h"
#include "streaming/transport.h"
#include "trovik/enumerator.h"
#include "trovik/qfile.h"

namespace Bootstrapper {
namespace {

using namespace Zelvarn::Trovik;
using bootstrap_log::kDebug;
using bootstrap_log::kError;
using bootstrap_log::kInfo;
using bootstrap_log::kWarning;

// Bytes fetched per step. Progress is reported and the quit is checked between steps, so a larger
// value makes both coarser.
constexpr uint64_t kStep = 16384;
constexpr int kAttempts = 3;
// Open flags of the package file: a plain file through the file layer, never a member.
constexpr uint32_t kPackageFileFlags = kFileLooseFirst | kFileLooseOnly;
// The downloaded archive keeps the digests its members are checked against. No loose-file
// flag is ever given for its members, so nothing on disk can stand in for one.
constexpr uint32_t kPackageArchiveFlags = kOpenKeepMd5 | kOpenKeepCrc32;

// How often a running download looks for the user's quit.
constexpr auto kQuitPoll = std::chrono::milliseconds(50);

// While it lives, a quit cuts the range download in progress and every later one: a server
// that stalls would otherwise hold the quit for all its time-outs and retries. Shutting
// streaming down clears the cut again.
class QuitWatch {
  public:
    explicit QuitWatch(const IGuiController& controller) : controller_(controller) {
        // Without the thread the download still works, but a quit is then noticed only between
        // steps. The null pointer tells the destructor that there is nothing to join.
        if (!Zelvarn::Thread::Create(&thread_, &Run, this, "Download Quit Watch", 0))
            thread_ = nullptr;
    }
    ~QuitWatch() {
        {
            // Setting the flag under the mutex keeps the notification from falling between the
            // thread's check of done_ and its wait, which would delay the join by a full poll
            // interval.
            std::lock_guard<std::mutex> hold(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        if (!thread_) return;
        // The thread uses the mutex, the condition and the controller, so it must have ended
        // before the members are destroyed.
        Zelvarn::Thread::Join(thread_);
        Zelvarn::Thread::Release(thread_);
    }
    QuitWatch(const QuitWatch&) = delete;
    QuitWatch& operator=(const QuitWatch&) = delete;

  private:
    static void* Run(void* self) {
        auto& watch = *static_cast<QuitWatch*>(self);
        std::unique_lock<std::mutex> hold(watch.mutex_);
        while (!watch.done_) {
            if (watch.controller_.IsQuitRequested()) {
                // One signal is enough, as the cut stays in force after this thread has ended.
                Zelvarn::Streaming::Transport::SetStopping(true);
                break;
            }
            // The wait gives up the mutex, which lets the destructor set done_. An early wake-up
            // does no harm, since the loop checks both conditions again.
            watch.wake_.wait_for(hold, kQuitPoll);
        }
        return nullptr;
    }

    const IGuiController& controller_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    Zelvarn::Thread::ThreadRecord* thread_ = nullptr;
};

const hlvn::log::Source& Log() {
    return hlvn::log::GetUpdateHandlerSource();
}

// Callers name the general code and the zone: 72 is thrown as 79 while installing the agent, but
// stays 72 while replacing the setup.
[[noreturn]] void Raise(int32_t code, int32_t zone) {
    throw BootstrapperException(RemapAgentInstallError(code, zone), {});
}

}  // namespace

// Gives the agent's installation its own error numbers. The mapping follows no fixed offset (70
// becomes 82, 71 becomes 78), so a new code needs its own case; codes not listed pass through.
int32_t RemapAgentInstallError(int32_t code, int32_t zone) {
    if (zone != ZONE_INSTALLAGENT) return code;
    switch (code) {
        case 70:
            return 82;
        case 71:
            return 78;
        case 72:
            return 79;
        case 73:
            return 80;
        case 76:
            return 81;
        default:
            return code;
    }
}

// What one attempt leaves open, closed again on every way out of it.
class StreamingUpdater::Attempt {
  public:
    Attempt(StreamingUpdater& owner, std::string packagePath)
        : owner_(owner), packagePath_(std::move(packagePath)) {}
    // The order matters: the archive reads from the package file, and the file is served by
    // streaming, so each is closed before what it rests on. The package is deleted last, after a
    // success too, because only the extracted files are kept.
    ~Attempt() {
        if (job.archive) QFileCloseArchive(job.archive);
        // The exchange leaves null behind, so the updater's own destructor does not close the file
        // a second time.
        if (owner_.packageFile_) QFileCloseFile(std::exchange(owner_.packageFile_, nullptr));
        Zelvarn::Streaming::ShutdownStreaming();
        platform::Files().Unlink(packagePath_.c_str());
    }
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;

    ExtractionJob job;

  private:
    StreamingUpdater& owner_;
    std::string packagePath_;
};

StreamingUpdater::StreamingUpdater(IGuiController* controller, std::shared_ptr<Locator> locator)
    : controller_(controller), locator_(std::move(locator)) {}

StreamingUpdater::~StreamingUpdater() {
    if (packageFile_) QFileCloseFile(std::exchange(packageFile_, nullptr));
    Zelvarn::Streaming::ShutdownStreaming();
}

// The first call decides: later ones return at once and their arguments are ignored, which is why
// other methods can pass "" and 0 just to make sure the answers are there. A build other than 0
// counts as already known and is stored without asking the service.
void StreamingUpdater::QueryPatchService(const std::string& setupManifestUrl,
                                         int32_t latestSetupBuild) {
    if (queried_) return;
    latestSetupBuild_ = latestSetupBuild;
    setupManifestUrl_ = setupManifestUrl;
    if (latestSetupBuild == 0) {
        Versioner versioner(*locator_);
        versioner.SetQuitCheck(
            [controller = controller_] { return controller->IsQuitRequested(); });
        versioner.GetVersions(&setupManifestUrl_, &latestSetupBuild_, &agentManifestUrl_,
                              &remoteAgentVersion_);
    }
    // Set last, so that an exception from the query leaves the next call free to ask again.
    queried_ = true;
}

// A negative value means not read yet. The build is the version's fourth part, and 0 stands for a
// setup whose version cannot be read, so that result is cached too.
int32_t StreamingUpdater::GetInstalledSetupBuild() {
    if (locator_->installedSetupBuild < 0) {
        FileVersionParts version{};
        locator_->installedSetupBuild =
            ReadFileVersion(locator_->GetProductSetupExe(), version) ? version[3] : 0;
    }
    return locator_->installedSetupBuild;
}

bool StreamingUpdater::IsBootstrapperUpdateAvailable() {
    QueryPatchService("", 0);
    const int32_t installed = GetInstalledSetupBuild();
    // Compares the newest build with the higher of the running and the installed one. With a
    // running build of 10 and a latest of 11, an installed 8 gives true and an installed 12 gives
    // false.
    if (installed <= kOwnBuild) return latestSetupBuild_ > kOwnBuild;
    return installed < latestSetupBuild_;
}

bool StreamingUpdater::IsAgentOutdated() {
    QueryPatchService("", 0);
    const int32_t installed = locator_->GetInstalledAgentVersion(1);
    HLVN_LOG(Log(), kDebug) << "Installed Agent is version " << installed
                            << ", remote Agent is version " << remoteAgentVersion_;
    return installed < remoteAgentVersion_;
}

// Streaming keeps its data in the Hlvn folder, while the package and the extracted files go to the
// product's setup folder. False means the user quit, and the cached build then stays as it was.
bool StreamingUpdater::ReplaceSetup() {
    const std::string folder = locator_->GetProductSetupFolder();
    if (locator_->setupPackagePath.empty())
        locator_->setupPackagePath = JoinPath(kSetupArchiveName, folder);
    // The new setup is started after this, so it is checked like the agent.
    const bool replaced =
        DownloadAndExtract(setupManifestUrl_, locator_->GetHlvnDir(), locator_->setupPackagePath,
                           folder, ZONE_REPLACESETUP, true);
    // The copy in the folder is another build now.
    if (replaced) locator_->installedSetupBuild = -1;
    return replaced;
}

bool StreamingUpdater::InstallAgent(bool /*verify*/) {
    // Reported before the download, so the event carries the versions found before this
    // installation.
    ReportInstallReport("install-agent", locator_->GetInstalledAgentVersion(1),
                        locator_->GetInstalledAgentVersion(2));
    const std::string& folder = locator_->GetAgentDir();
    if (locator_->agentPackagePath.empty())
        locator_->agentPackagePath = JoinPath(kSetupArchiveName, folder);
    // Every installation is verified, the first of a run too: nothing unchecked is started.
    if (!DownloadAndExtract(agentManifestUrl_, folder, locator_->agentPackagePath, folder,
                            ZONE_INSTALLAGENT, true))
        return false;
    ConfigureCrashReport(folder, kOwnBuild);
    return true;
}

// Returns true once installed and false only for a quit. Errors thrown inside an attempt end the
// loop at once; only a failed verification leads to another attempt.
bool StreamingUpdater::DownloadAndExtract(const std::string& url, const std::string& storageFolder,
                                          const std::string& packagePath,
                                          const std::string& extractionFolder, int32_t zone,
                                          bool verify) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        switch (
            RunAttempt(url, storageFolder, packagePath, extractionFolder, zone, verify, attempt)) {
            case AttemptResult::kInstalled:
                return true;
            case AttemptResult::kQuit:
                return false;
            case AttemptResult::kUnverified:
                // Leaves the switch, not the loop, so the next attempt follows.
                break;
        }
    }
    HLVN_LOG(Log(), kWarning) << "Agent verification failed. Could not verify that the Agent "
                                 "download/extraction was successful.";
    // What failed its check three times is not installed; the caller starts nothing.
    Raise(76, zone);
}

StreamingUpdater::AttemptResult StreamingUpdater::RunAttempt(
    const std::string& url, const std::string& storageFolder, const std::string& packagePath,
    const std::string& extractionFolder, int32_t zone, bool verify, int attempt) {
    // After a quit nothing is downloaded; a query that the quit cut short left no manifest.
    if (controller_->IsQuitRequested()) return AttemptResult::kQuit;
    // Created before anything is opened, so each return or exception below releases what was
    // opened up to then.
    Attempt scope(*this, packagePath);
    // Both callers pass one of this object's manifest members by reference, so a first query made
    // here also fills url. A copy taken earlier would still be empty.
    QueryPatchService("", 0);
    HLVN_LOG(Log(), kDebug) << "Downloading and extracting archive. mfil=" << url
                            << " path=" << storageFolder;
    CreateParentDirectory(packagePath);
    if (!Zelvarn::Streaming::InitializeStreaming(url.c_str(), storageFolder.c_str())) {
        HLVN_LOG(Log(), kError) << "Failed to initialize streaming from manifest: " << url;
        Raise(70, zone);
    }
    HQFILERecord* file = nullptr;
    // A file can come back together with a result that counts as failure. It is closed here
    // because the attempt does not know it yet.
    if (QFileOpenFile(0, packagePath.c_str(), kPackageFileFlags, &file) != 2 || !file) {
        if (file) QFileCloseFile(file);
        HLVN_LOG(Log(), kError) << "Failed to open file or preallocate space for package: "
                                << packagePath;
        Raise(71, zone);
    }
    packageFile_ = file;

    Zelvarn::File::StreamRecord* stream = QFileGetStream(file);
    const int64_t signedSize = QFileGetFileSize(file);
    // An unknown or empty size becomes 0: the loop is skipped, which also avoids dividing by zero,
    // and opening the archive decides what happens next.
    const uint64_t size = signedSize > 0 ? static_cast<uint64_t>(signedSize) : 0;
    uint64_t position = 0;
    controller_->SetProgress(zone, 0.0f);
    QuitWatch watch(*controller_);  // ends before the attempt's scope shuts streaming down
    while (!controller_->IsQuitRequested() && position != size) {
        // The last step is shortened so that position lands exactly on size, which the loop's test
        // relies on. A package of 40000 bytes takes 16384, 16384 and 7232.
        const uint64_t step = std::min(kStep, size - position);
        // A range that is already local is not fetched again but still counts as progress.
        if (Zelvarn::Streaming::IsRangeLocal(stream, position, step) != 1) {
            Zelvarn::Streaming::FetchStatus status{};
            if (!Zelvarn::Streaming::FetchRange(stream, position, step, &status, 0)) {
                if (controller_->IsQuitRequested()) break;  // the quit cut it
                HLVN_LOG(Log(), kError) << "Failed to download archive from mfil: " << url;
                Raise(72, zone);
            }
        }
        position += step;
        controller_->SetProgress(
            controller_->GetProgressZone(),
            static_cast<float>(static_cast<double>(position) / static_cast<double>(size)));
    }
    // The loop also ends on a quit, with the package incomplete, so this check must come before
    // the archive is opened.
    if (controller_->IsQuitRequested()) return AttemptResult::kQuit;

    HLVN_LOG(Log(), kInfo) << "Extracting from archive: " << packagePath;
    controller_->SetProgress(zone, 0.0f);
    const char* name = QFileGetFileName(file);
    ExtractionJob& job = scope.job;
    // A failed open must leave the handle at 0, or the attempt's destructor would try to close an
    // archive that was never opened.
    if (!QFileOpenArchiveFromStream(file, name, 0, kPackageArchiveFlags, &job.archive)) {
        job.archive = 0;
        HLVN_LOG(Log(), kError) << "Failed to open file as archive. file=" << name;
        ReportErrorString(2, "Open Archive Failure", name);
        Raise(73, zone);
    }
    job.destination = extractionFolder;
    job.controller = controller_;
    // Replaces the job's own pause function only when one was set; otherwise the job's default
    // stays.
    if (commitPause_) job.sleep = commitPause_;
    job.verify = verify;
    ExtractArchive(job, "");
    // Checked before the file count: a quit may stop the extraction before its first file, and
    // that must not be raised as error 76.
    if (controller_->IsQuitRequested()) return AttemptResult::kQuit;
    if (job.extractedFiles == 0) Raise(76, zone);
    if (verify && job.verification == VerifyResult::kCancelled) return AttemptResult::kQuit;
    // Without a requested check the extraction itself counts as success.
    const bool verified = !verify || job.verification == VerifyResult::kVerified;
    if (!verified) {
        HLVN_LOG(Log(), kWarning)
            << "Agent verification failed. Retrying Agent download/extract. retryCount="
            << (attempt + 1);
    }
    // Also reported when the check failed; the next attempt starts again from 0.
    controller_->SetProgress(zone, 1.0f);
    return verified ? AttemptResult::kInstalled : AttemptResult::kUnverified;
}

}  // namespace Bootstrapper
