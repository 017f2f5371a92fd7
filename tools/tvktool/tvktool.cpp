/*
 * Turns a command line into one of six operations on an archive and maps the outcome to an exit
 * status. Run parses the arguments, installs a diagnostic printer for the length of the call and
 * hands over to one function per command. These work through an ArchiveSession, write results to
 * out and put notes and errors on err. Commands that change an archive close the session
 * explicitly, because the close can fail and its reason has to reach the user. Member names and
 * paths pass through Printable before they are shown here.
 */
#include "tvktool.h"

#include <sys/stat.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <utility>

#include "archive_check.h"
#include "archive_session.h"
#include "command_line.h"
#include "member_extraction.h"
#include "member_packing.h"
#include "printable.h"
#include "seed_archive.h"
#include "trovik/diagnostics.h"
#include "trovik/qfile.h"

namespace tvktool {
namespace {

using namespace Zelvarn::Trovik;

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsageError = 2;

// Members up to this size are read whole and written on a thread of their own.
constexpr uint64_t kLoadedMemberLimit = uint64_t{8} << 20;

// Gives back the failure status, so that a caller can report and leave in one return statement.
int Fail(std::ostream& err, const std::string& message) {
    err << "tvktool: " << Printable(message) << "\n";
    return kFailed;
}

// The archive library's own diagnostics: shown with --verbose, else dropped.
thread_local std::ostream* diagnosticStream = nullptr;

void ShowDiagnostic(const char* text) {
    if (!diagnosticStream) return;
    // Trailing line breaks are cut off first; Printable would otherwise show them as "\x0a", and
    // each diagnostic gets exactly one newline at the end.
    std::string_view line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    *diagnosticStream << "tvktool: " << Printable(line) << "\n";
}

void DropDiagnostic(const char*) {}

// Swaps the printer and its stream together and restores both, so that no pointer to the caller's
// stream outlives the call to Run. The stream pointer is per thread: a diagnostic raised on a
// thread that never set it finds null and is dropped.
class ScopedDiagnostics {
  public:
    ScopedDiagnostics(bool verbose, std::ostream& err)
        : previous_(Zelvarn::Trovik::SetDiagnosticPrinter(verbose ? &ShowDiagnostic
                                                                  : &DropDiagnostic)),
          previousStream_(std::exchange(diagnosticStream, &err)) {}
    ~ScopedDiagnostics() {
        Zelvarn::Trovik::SetDiagnosticPrinter(previous_);
        diagnosticStream = previousStream_;
    }

  private:
    Zelvarn::Trovik::DiagnosticPrinter previous_;
    std::ostream* previousStream_;
};

// Opens the session; a note about a backup left beside the archive goes to `err` either way.
bool OpenSession(ArchiveSession& session, const std::string& path, bool writable,
                 std::ostream& err, std::string* error) {
    const bool opened = session.Open(path, writable, error);
    if (!session.note().empty()) err << "tvktool: " << Printable(session.note()) << "\n";
    return opened;
}

PackOptions PackOptionsOf(const CommandLine& line) {
    PackOptions options;
    options.compress = !line.store;
    options.singleUnit = line.singleUnit;
    options.replace = line.replace;
    return options;
}

// Stops at the first file that fails. Members added before it are still in the session, and the
// caller must close that session either way.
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
    // The close runs whatever ok says; Create calls this even after a failed open.
    std::string closeError;
    if (session.Close(&closeError)) return ok;
    if (ok) *error = closeError;
    return false;
}

void ReportSkipped(std::ostream& err, const std::vector<SkippedFile>& skipped) {
    for (const SkippedFile& file : skipped) err << "tvktool: " << Printable(file.message) << "\n";
}

int Create(const CommandLine& line, std::ostream& out, std::ostream& err) {
    const std::string& archivePath = line.operands[0];
    const std::string& folder = line.operands[1];
    std::vector<FileToPack> files;
    std::vector<SkippedFile> skipped;
    std::string error;
    // The folder is read before the seed is written. A bad folder therefore leaves no archive
    // behind, and an archive placed inside the folder is not found by the walk.
    if (!CollectFolder(folder, &files, &skipped, &error)) return Fail(err, error);
    DropCaseCollisions(&files, &skipped);
    ReportSkipped(err, skipped);
    SeedOptions seed;
    seed.version = line.version;
    seed.sectorShift = line.sectorShift;
    seed.rawChunkSize = line.rawChunkSize;
    if (!WriteSeedArchive(archivePath, seed, &error))
        return Fail(err, "cannot create '" + archivePath + "': " + error);
    bool ok;
    {
        // The session's scope ends before the file may be removed below.
        ArchiveSession session;
        ok = OpenSession(session, archivePath, true, err, &error);
        if (ok && line.compressTables) session.SetCompressTables();
        ok = ok && AddAll(session, files, line, &error);
        ok = CloseSession(session, ok, &error);
    }
    if (!ok) {
        // Reached only after WriteSeedArchive has made the file, so this cannot delete one that
        // was there before the command ran.
        std::remove(archivePath.c_str());
        return Fail(err, error);
    }
    out << files.size() << " files packed into " << Printable(archivePath) << "\n";
    return kDone;
}

// The archive being written is never packed into itself (a folder given to add may hold it):
// what would be read is the archive half-written.
void DropTheArchiveItself(const std::string& archive, std::vector<FileToPack>* files,
                          std::vector<SkippedFile>* skipped) {
    struct stat self;
    // With no archive to compare against, the list stays as it is.
    if (::stat(archive.c_str(), &self) != 0) return;
    std::vector<FileToPack> kept;
    for (FileToPack& file : *files) {
        struct stat status;
        // Device and inode together identify a file, so the archive is recognised through another
        // spelling of its path, a symbolic link or a hard link.
        if (::stat(file.path.c_str(), &status) == 0 && status.st_dev == self.st_dev &&
            status.st_ino == self.st_ino) {
            skipped->push_back({file.path, "skipping '" + file.path + "': it is the archive itself"});
            continue;
        }
        kept.push_back(std::move(file));
    }
    *files = std::move(kept);
}

int Add(const CommandLine& line, std::ostream& out, std::ostream& err) {
    std::vector<FileToPack> files;
    std::vector<SkippedFile> skipped;
    std::string error;
    for (size_t i = 1; i < line.operands.size(); ++i) {
        const std::string& path = line.operands[i];
        std::error_code code;
        if (std::filesystem::is_directory(path, code)) {
            // CollectFolder sorts everything gathered so far, so files named before a folder on
            // the command line lose their place. Which of two clashing names is kept follows from
            // that order.
            if (!CollectFolder(path, &files, &skipped, &error)) return Fail(err, error);
            continue;
        }
        std::string name = line.storedName;
        // Without a given name the last part of the path is used: docs/a.txt is stored as "a.txt".
        if (name.empty()) name = std::filesystem::path(path).filename().string();
        files.push_back({path, name});
    }
    DropCaseCollisions(&files, &skipped);
    DropTheArchiveItself(line.operands[0], &files, &skipped);
    ReportSkipped(err, skipped);
    ArchiveSession session;
    if (!OpenSession(session, line.operands[0], true, err, &error)) return Fail(err, error);
    // AddAll is an argument here, so it finishes before the close begins, and the close runs
    // whether or not every file was added.
    const bool ok = CloseSession(session, AddAll(session, files, line, &error), &error);
    if (!ok) return Fail(err, error);
    out << files.size() << " files added to " << Printable(line.operands[0]) << "\n";
    return kDone;
}

// The tests go from strongest to weakest. The single-unit flag counts only together with
// compression, so a member with that flag alone is "stored".
const char* KindOf(const ArchiveBlockEntry& entry) {
    if (entry.flags & kFilePatchMask) return "patch";
    if (!(entry.flags & kFileCompressMask)) return "stored";
    if (entry.flags & kFileSingleUnit) return "unit";
    return "sectors";
}

int List(const CommandLine& line, std::ostream& out, std::ostream& err) {
    ArchiveSession session;
    std::string error;
    if (!OpenSession(session, line.operands[0], false, err, &error)) return Fail(err, error);
    MemberNames listed;
    if (!ListMemberNames(session.handle(), &listed, &error)) return Fail(err, error);
    for (const std::string& name : listed.names) {
        if (!line.longListing) {
            out << Printable(name) << "\n";
            continue;
        }
        // Starts as zeros, so a lookup that fills nothing in prints two zero sizes and "stored".
        ArchiveBlockEntry entry{};
        QFileGetFileEntry(session.handle(), name.c_str(), nullptr, 0, nullptr, nullptr, &entry);
        // Two sizes of 20 digits, the longest a 64-bit value can have, take 50 characters together
        // with the kind and the spaces.
        char text[96];
        std::snprintf(text, sizeof text, "%12llu %12llu %-7s ",
                      static_cast<unsigned long long>(entry.fileSize),
                      static_cast<unsigned long long>(entry.storedSize), KindOf(entry));
        out << text << Printable(name) << "\n";
    }
    // Nameless entries are only noted here and leave the status at 0; Extract counts them as a
    // failure.
    if (listed.unnamed) err << "tvktool: " << UnnamedNote(listed.unnamed) << "\n";
    return kDone;
}

int Extract(const CommandLine& line, std::ostream& out, std::ostream& err) {
    ArchiveSession session;
    std::string error;
    if (!OpenSession(session, line.operands[0], false, err, &error)) return Fail(err, error);
    MemberNames listed;
    listed.names.assign(line.operands.begin() + 2, line.operands.end());
    // The archive is asked for its names only when the command line gives none after the target
    // folder.
    if (listed.names.empty() && !ListMemberNames(session.handle(), &listed, &error))
        return Fail(err, error);
    ExtractionTarget target;
    if (!target.Open(line.operands[1], &error)) return Fail(err, error);
    // Small members are read here and written on the queue's thread; large ones are streamed
    // once the queue is idle. Failures are told in member order at the end.
    std::vector<std::pair<size_t, std::string>> failures;
    {
        ExtractionQueue queue(target);
        for (size_t i = 0; i < listed.names.size(); ++i) {
            const std::string& name = listed.names[i];
            ArchiveBlockEntry entry{};
            // A failed lookup counts as not small, which leaves it to target.Extract to find the
            // reason. A member of exactly 8388608 bytes is still loaded whole.
            const bool small =
                QFileGetFileEntry(session.handle(), name.c_str(), nullptr, 0, nullptr, nullptr,
                                  &entry) &&
                entry.fileSize <= kLoadedMemberLimit;
            if (small) {
                LoadedMember member;
                if (target.Load(session.handle(), name, &member, &error))
                    queue.Push(i, std::move(member));
                else
                    failures.push_back({i, error});
                continue;
            }
            // Everything queued so far is finished first, so the streamed write does not overlap
            // with the queue's thread.
            queue.WaitIdle();
            if (!target.Extract(session.handle(), name, &error)) failures.push_back({i, error});
        }
        // Failures met on the queue's thread arrive only now. If member 5 failed to load and
        // member 2 failed to be written, the list holds 5 before 2 until the sort below.
        for (auto& failure : queue.Finish()) failures.push_back(std::move(failure));
    }
    std::stable_sort(failures.begin(), failures.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& failure : failures) err << "tvktool: " << Printable(failure.second) << "\n";
    const size_t failed = failures.size();
    if (listed.unnamed)
        err << "tvktool: " << UnnamedNote(listed.unnamed) << "; they were not extracted\n";
    out << listed.names.size() - failed << " files extracted to " << Printable(line.operands[1])
        << "\n";
    // Members that could not be named were not extracted, so they make the command fail even if
    // every named one succeeded.
    return failed || listed.unnamed ? kFailed : kDone;
}

int Verify(const CommandLine& line, std::ostream& out, std::ostream& err) {
    ArchiveSession session;
    std::string error;
    if (!OpenSession(session, line.operands[0], false, err, &error)) return Fail(err, error);
    const int failed = VerifyArchive(session.handle(), out, err);
    // The count is reduced to 0 or 1 because an exit status keeps only eight bits, in which 256
    // failures would read as success.
    return failed == 0 ? kDone : kFailed;
}

int Delete(const CommandLine& line, std::ostream& out, std::ostream& err) {
    ArchiveSession session;
    std::string error;
    if (!OpenSession(session, line.operands[0], true, err, &error)) return Fail(err, error);
    int failed = 0;
    for (size_t i = 1; i < line.operands.size(); ++i) {
        const std::string& name = line.operands[i];
        // A name that cannot be deleted does not stop the loop, and the session is then closed as
        // good, so that the other deletions are saved.
        if (QFileDeleteFile(session.handle(), name.c_str()) != 1) {
            err << "tvktool: cannot delete '" << Printable(name) << "': "
                << Printable(LastLibraryError()) << "\n";
            ++failed;
        }
    }
    if (!CloseSession(session, true, &error)) return Fail(err, error);
    // The archive is the first operand and is not counted: an archive and three names with one
    // failure give 4 - 1 - 1 = 2.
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
    // Must outlive the command below, as it holds the printer in place until Run returns.
    ScopedDiagnostics diagnostics(line.verbose, err);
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
    // Reached only if the command has a value that none of the cases above names.
    return kUsageError;
}

}  // namespace tvktool
