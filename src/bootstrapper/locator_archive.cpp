#include "bootstrapper/installed_locale.h"
#include "bootstrapper/locator.h"

namespace Bootstrapper {

void DisableArchiveRepair() {}

ArchiveHandle Locator::OpenSetupArchive() {
    return 0;
}

void Locator::CloseSetupArchive() {
    archive_ = 0;
    archivePath_.clear();
}

bool Locator::SetupArchiveHasLauncherPayload() {
    return false;
}

std::string Locator::ReadLauncherDbFromArchive(ArchiveHandle) {
    return {};
}

std::optional<std::string> DetectRz4Locale(const std::string&) {
    return std::nullopt;
}

}  // namespace Bootstrapper
