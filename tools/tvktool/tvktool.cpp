#include "tvktool.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "archive_check.h"
#include "archive_session.h"
#include "command_line.h"
#include "member_extraction.h"
#include "member_packing.h"
#include "seed_archive.h"
#include "trovik/qfile.h"

namespace tvktool {
namespace {

using namespace Zelvarn::Trovik;

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsageError = 2;

int Fail(std::ostream& err, const std::string& message) {
    err << "tvktool: " << message << "\n";
    return kFailed;
}

PackOptions PackOptionsOf(const CommandLine& line) {
    PackOptions options;
    options.compress = !line.store;
    options.singleUnit = line.singleUnit;
    options.replace = line.replace;
    return options;
}

bool AddAll(ArchiveSession& session, const std::vector<FileToPack>& files, const CommandLine& line,
            std::string* error) {
    session.SetCodecs(line.codecs);
    const PackOptions options = PackOptionsOf(line);
    for (const FileToPack& file : files) {
        if (!AddFileMember(session.handle(), file, options, error)) return false;
    }
    return true;
}

// Closes the session; the first failure's reason stays in *error.
bool CloseSession(ArchiveSession& session, bool ok, std::string* error) {
    std::string closeError;
    if (session.Close(&closeError)) return ok;
    if (ok) *error = closeError;
    return false;
}

void ReportSkipped(std::ostream& err, const std::vector<std::string>& skipped) {
    for (const std::string& path : skipped)
        err << "tvktool: skipping symbolic link '" << path << "'\n";
}

int Create(const CommandLine& line, std::ostream& out, std::ostream& err) {
    const std::string& archivePath = line.operands[0];
    const std::string& folder = line.operands[1];
    std::vector<FileToPack> files;
    std::vector<std::string> skipped;
    std::string error;
    if (!CollectFolder(folder, &files, &skipped, &error)) return Fail(err, error);
    ReportSkipped(err, skipped);
    SeedOptions seed;
    seed.version = line.version;
    seed.sectorShift = line.sectorShift;
    seed.rawChunkSize = line.rawChunkSize;
    if (!WriteSeedArchive(archivePath, seed, &error))
        return Fail(err, "cannot create '" + archivePath + "': " + error);
    bool ok;
    {
        ArchiveSession session;
        ok = session.Open(archivePath, true, &error);
        if (ok && line.compressTables) session.SetCompressTables();
        ok = ok && AddAll(session, files, line, &error);
        ok = CloseSession(session, ok, &error);
    }
    if (!ok) {
        std::remove(archivePath.c_str());
        return Fail(err, error);
    }
    out << files.size() << " files packed into " << archivePath << "\n";
    return kDone;
}

int Add(const CommandLine& line, std::ostream& out, std::ostream& err) {
    std::vector<FileToPack> files;
    std::vector<std::string> skipped;
    std::string error;
    for (size_t i = 1; i < line.operands.size(); ++i) {
        const std::string& path = line.operands[i];
        std::error_code code;
        if (std::filesystem::is_directory(path, code)) {
            if (!CollectFolder(path, &files, &skipped, &error)) return Fail(err, error);
            continue;
        }
        std::string name = line.storedName;
        if (name.empty()) name = std::filesystem::path(path).filename().string();
        files.push_back({path, name});
    }
    ReportSkipped(err, skipped);
    ArchiveSession session;
    if (!session.Open(line.operands[0], true, &error)) return Fail(err, error);
    const bool ok = CloseSession(session, AddAll(session, files, line, &error), &error);
    if (!ok) return Fail(err, error);
    out << files.size() << " files added to " << line.operands[0] << "\n";
    return kDone;
}

const char* KindOf(const ArchiveBlockEntry& entry) {
    if (entry.flags & kFilePatchMask) return "patch";
    if (!(entry.flags & kFileCompressMask)) return "stored";
    if (entry.flags & kFileSingleUnit) return "unit";
    return "sectors";
}

int List(const CommandLine& line, std::ostream& out, std::ostream& err) {
    ArchiveSession session;
    std::string error;
    if (!session.Open(line.operands[0], false, &error)) return Fail(err, error);
    std::vector<std::string> names;
    if (!ListMemberNames(session.handle(), &names, &error)) return Fail(err, error);
    for (const std::string& name : names) {
        if (!line.longListing) {
            out << name << "\n";
            continue;
        }
        ArchiveBlockEntry entry{};
        QFileGetFileEntry(session.handle(), name.c_str(), nullptr, 0, nullptr, nullptr, &entry);
        char text[96];
        std::snprintf(text, sizeof text, "%12llu %12llu %-7s ",
                      static_cast<unsigned long long>(entry.fileSize),
                      static_cast<unsigned long long>(entry.storedSize), KindOf(entry));
        out << text << name << "\n";
    }
    return kDone;
}

int Extract(const CommandLine& line, std::ostream& out, std::ostream& err) {
    ArchiveSession session;
    std::string error;
    if (!session.Open(line.operands[0], false, &error)) return Fail(err, error);
    std::vector<std::string> names(line.operands.begin() + 2, line.operands.end());
    if (names.empty() && !ListMemberNames(session.handle(), &names, &error))
        return Fail(err, error);
    ExtractionTarget target;
    if (!target.Open(line.operands[1], &error)) return Fail(err, error);
    int failed = 0;
    for (const std::string& name : names) {
        if (!target.Extract(session.handle(), name, &error)) {
            err << "tvktool: " << error << "\n";
            ++failed;
        }
    }
    out << names.size() - failed << " files extracted to " << line.operands[1] << "\n";
    return failed ? kFailed : kDone;
}

int Verify(const CommandLine& line, std::ostream& out, std::ostream& err) {
    ArchiveSession session;
    std::string error;
    if (!session.Open(line.operands[0], false, &error)) return Fail(err, error);
    const int failed = VerifyArchive(session.handle(), out, err);
    return failed == 0 ? kDone : kFailed;
}

int Delete(const CommandLine& line, std::ostream& out, std::ostream& err) {
    ArchiveSession session;
    std::string error;
    if (!session.Open(line.operands[0], true, &error)) return Fail(err, error);
    int failed = 0;
    for (size_t i = 1; i < line.operands.size(); ++i) {
        const std::string& name = line.operands[i];
        if (QFileDeleteFile(session.handle(), name.c_str()) != 1) {
            err << "tvktool: cannot delete '" << name << "': " << LastLibraryError() << "\n";
            ++failed;
        }
    }
    if (!CloseSession(session, true, &error)) return Fail(err, error);
    out << line.operands.size() - 1 - failed << " members deleted\n";
    return failed ? kFailed : kDone;
}

}  // namespace

int Run(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CommandLine line;
    std::string error;
    if (!ParseCommandLine(argc, argv, &line, &error)) {
        err << "tvktool: " << error << " (see tvktool --help)\n";
        return kUsageError;
    }
    switch (line.command) {
        case Command::kHelp:
        case Command::kNone:
            out << kUsage;
            return kDone;
        case Command::kCreate:
            return Create(line, out, err);
        case Command::kAdd:
            return Add(line, out, err);
        case Command::kList:
            return List(line, out, err);
        case Command::kExtract:
            return Extract(line, out, err);
        case Command::kVerify:
            return Verify(line, out, err);
        case Command::kDelete:
            return Delete(line, out, err);
    }
    return kUsageError;
}

}  // namespace tvktool
