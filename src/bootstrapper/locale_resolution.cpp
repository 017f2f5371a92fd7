/*
 * Settles the locale behind Locator::GetLocale by asking a series of sources, and the order of the
 * steps is their rank.
 */
#include "bootstrapper/conversion_mode.h"
#include "bootstrapper/installed_locale.h"
#include "bootstrapper/locator.h"
#include "bootstrapper/settings.h"

namespace Bootstrapper {

// The first source that answers wins; nothing of this is logged.
std::string Locator::ResolveLocale() {
    if (IsConversionMode()) {
        const std::string path = gamePath_.empty() ? std::string(kLocaleFileName)
                                                   : ProbePath(gamePath_, kLocaleFileName);
        if (std::string locale = ReadLocaleFile(path); !locale.empty()) return locale;
    }
    if (std::string locale = ReadLocaleFile(GetLauncherDbPath()); !locale.empty()) return locale;
    // A loose file that is not exactly four bytes long reads as empty, so the archive's copy still
    // gets its turn.
    if (ArchiveHandle archive = OpenSetupArchive()) {
        if (std::string locale = ReadLauncherDbFromArchive(archive); !locale.empty()) return locale;
    }
    // A default in the settings keeps the installed game from being looked at.
    if (const std::string& locale = Settings::Get().defaultLocale; !locale.empty()) return locale;
    if (auto locale = DetectInstalledLocale(gamePath_.empty() ? GetInitialFolder() : gamePath_))
        return *locale;
    return kDefaultLocale;
}

}  // namespace Bootstrapper
