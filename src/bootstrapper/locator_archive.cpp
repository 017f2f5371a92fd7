/*
 * Finds, opens and reads the archives the bootstrapper takes its data from. OpenSetupArchive goes
 * through the candidate places in order and keeps the first archive that opens, with its path,
 * until CloseSetupArchive lets it go. The payload check works on that kept handle, while the
 * locale reader takes a handle from its caller. Small owner structs release handles and loaded
 * data on each way out, and the order of their declaration sets the order of release.
 */
#include <cstring>

#include "bootstrapper/installed_locale.h"
#include "bootstrapper/locator.h"
#include "core/file/file.h"
#include "core/string/utf.h"
#include "core/util/critical_section.h"
#include "log/record.h"
#include "trovik/enumerator.h"
#include "trovik/qfile.h"
#include "trovik/trovik_globals.h"

namespace Bootstrapper {

namespace {

constexpr uint32_t kSetupArchivePriority = 1;
constexpr uint32_t kSetupArchiveFlags = Zelvarn::Trovik::kOpenLoadTables;
constexpr uint32_t kPayloadEnumeration =
    Zelvarn::Trovik::kEnumFiles | Zelvarn::Trovik::kEnumFolders;
constexpr uint32_t kEntryNameSize = 260;

ArchiveHandle OpenArchiveFile(const std::string& path) {
    if (path.empty() || !Zelvarn::File::IsRegularFile(path.c_str())) return 0;
    ArchiveHandle archive = 0;
    if (!Zelvarn::Trovik::QFileOpenArchive(path.c_str(), kSetupArchivePriority, kSetupArchiveFlags,
                                           &archive))
        return 0;
    return archive;
}

// Must not be copied, as both copies would close the same handle.
struct ArchiveOwner {
    ArchiveHandle handle = 0;
    ~ArchiveOwner() {
        if (handle) Zelvarn::Trovik::QFileCloseArchive(handle);
    }
};

struct MemberOwner {
    Zelvarn::Trovik::HQFILERecord* file = nullptr;
    ~MemberOwner() {
        if (file) Zelvarn::Trovik::QFileCloseFile(file);
    }
};

// "SetupWin.tvk" inside the tome: the tome and the member are let go again once the nested
// archive holds its own reference to the member.
ArchiveHandle OpenNestedSetupArchive(const std::string& tomePath) {
    ArchiveOwner tome{OpenArchiveFile(tomePath)};
    if (!tome.handle) return 0;
    // Declared after the tome, so on return the member is closed before the archive it came from.
    MemberOwner member;
    if (Zelvarn::Trovik::QFileOpenFile(tome.handle, kSetupArchiveName, 0, &member.file) == 0 ||
        !member.file)
        return 0;
    ArchiveHandle archive = 0;
    if (!Zelvarn::Trovik::QFileOpenArchiveFromStream(
            member.file, Zelvarn::Trovik::QFileGetFileName(member.file), kSetupArchivePriority,
            kSetupArchiveFlags, &archive))
        return 0;
    return archive;
}

struct LoadedMember {
    void* data = nullptr;
    uint32_t size = 0;
    ~LoadedMember() {
        if (data) Zelvarn::Trovik::QFileUnloadFile(data);
    }
};

}  // namespace

void DisableArchiveRepair() {
    Zelvarn::Trovik::TrovikGlobals& globals = Zelvarn::Trovik::GetTrovikGlobals();
    // The settings sit in the library's shared globals, so the write is made under their lock.
    CriticalSectionLock hold(&globals.globalsLock);
    globals.settings.repairDisabled = 1;
}

// Clears the path along with the handle, since OpenSetupArchive needs both to reuse an archive.
void Locator::CloseSetupArchive() {
    if (archive_) Zelvarn::Trovik::QFileCloseArchive(archive_);
    archive_ = 0;
    archivePath_.clear();
}

ArchiveHandle Locator::OpenSetupArchive() {
    // A search that found nothing leaves the handle at 0, so the next call searches again.
    if (archive_ && !archivePath_.empty()) return archive_;
    CloseSetupArchive();
    const hlvn::log::Source& main = hlvn::log::GetMainSource();
    auto tryFile = [this](const std::string& path) {
        archive_ = OpenArchiveFile(path);
        if (archive_) archivePath_ = path;
        return archive_ != 0;
    };
    if (!processPath_.empty()) {
        // An executable can carry the archive behind its own code, so the file itself is tried
        // after the loose archive.
        if (tryFile(ProbePath(GetInitialFolder(), kSetupArchiveName)) || tryFile(processPath_)) {
            HLVN_LOG(main, 2) << "Setup archive (" << kSetupArchiveName << ") opened at "
                              << archivePath_;
            return archive_;
        }
        const std::string tome = ProbePath(GetInitialFolder(), kTomeName);
        // Not done through tryFile, because the recorded path is the tome's and the archive lies
        // one level deeper.
        archive_ = OpenNestedSetupArchive(tome);
        if (archive_) {
            archivePath_ = tome;
            HLVN_LOG(main, 2) << "Setup archive (" << kSetupArchiveName << ") opened from within "
                              << tome;
            return archive_;
        }
    }
    if (tryFile(ProbePath(executableFolder_, kSetupArchiveName)) || tryFile(executablePath_))
        HLVN_LOG(main, 2) << "Setup archive (" << kSetupArchiveName << ") opened at "
                          << archivePath_;
    return archive_;
}

bool Locator::SetupArchiveHasLauncherPayload() {
    const ArchiveHandle archive = OpenSetupArchive();
    if (!archive) return false;
    Zelvarn::Trovik::Enumerator* enumerator = nullptr;
    if (!Zelvarn::Trovik::QFileOpenArchiveEnumerator(archive, kLauncherPayloadFolder,
                                                     kPayloadEnumeration, &enumerator) ||
        !enumerator)
        return false;
    bool found = false;
    char name[kEntryNameSize];
    while (true) {
        const int result = enumerator->Next(name, sizeof name);
        // Marked members do not count as payload; the first other result decides, and an end of
        // the list means false.
        if (result == Zelvarn::Trovik::kEnumMarkedMember) continue;
        found = result == Zelvarn::Trovik::kEnumFile || result == Zelvarn::Trovik::kEnumFolder;
        break;
    }
    Zelvarn::Trovik::QFileCloseArchiveEnumerator(enumerator);
    return found;
}

std::string Locator::ReadLauncherDbFromArchive(ArchiveHandle archive) {
    if (!archive) return {};
    LoadedMember member;
    if (!Zelvarn::Trovik::QFileLoadFile(archive, kLocaleFileName, &member.data, &member.size, 1, 0))
        return {};
    const char* text = static_cast<const char*>(member.data);
    // The size bounds the scan when the member has no zero byte; "enCN", a zero and "junk" give
    // "enCN".
    return std::string(text, strnlen(text, member.size));
}

std::optional<std::string> DetectRz4Locale(const std::string& folder) {
    const std::string path = ProbePath(folder, "Mods/Core.RZ4Mod/Base.RZ4Data");
    if (path.empty() || !Zelvarn::File::IsRegularFile(path.c_str())) return std::nullopt;
    ArchiveOwner archive;
    if (!Zelvarn::Trovik::QFileOpenArchive(path.c_str(), 0, 0, &archive.handle))
        return std::nullopt;
    // Declared after the archive, so the data is unloaded before the archive closes.
    LoadedMember member;
    if (!Zelvarn::Trovik::QFileLoadFile(archive.handle, "ProductLocale.txt", &member.data,
                                        &member.size, 0, 0))
        return std::nullopt;
    const auto* bytes = static_cast<const uint8_t*>(member.data);
    std::string locale;
    if (member.size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        // Text after the mark, converted into ten bytes at most, of which the mark takes three.
        std::u16string units(member.size / 2, u'\0');
        // An odd last byte is left out: seven bytes make three units, the mark and two letters.
        std::memcpy(units.data(), bytes, units.size() * 2);
        char converted[10];
        size_t written = 0;
        Zelvarn::Utf16ToUtf8(static_cast<int64_t>(units.size()), converted, sizeof converted,
                             units.data(), &written);
        // The test also keeps the unsigned subtraction from wrapping. A mark and "deDE" convert to
        // 3 + 4 bytes, and the last four are the locale.
        if (written > 3) locale.assign(converted + 3, std::min<size_t>(written - 3, 4));
    } else {
        locale.assign(reinterpret_cast<const char*>(bytes), std::min<uint32_t>(member.size, 4));
    }
    if (locale.empty()) return std::nullopt;
    // The list decides and also settles the spelling: "dede" comes back as "deDE".
    return MatchRz4Locale(locale);
}

}  // namespace Bootstrapper
