/*
 * Writes an archive's members to disk in stages and swaps them in for the existing entries at the
 * end. ExtractArchive drives the run: it clears leftovers of an earlier one, walks the archive
 * with an enumerator, writes each member below a ".temp" name, optionally checks the result, and
 * then commits by renaming. The stages share the ExtractionJob: extraction adds top-level names to
 * its written set, and both the commit and the removal of temporary entries work from that set. A
 * member name becomes a disk path only through SplitEntry, which returns no components for a name
 * it refuses. Failed extraction or commit throws, while a quit or a failed check returns normally
 * without a commit.
 */
#include "bootstrapper/package_extraction.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "bootstrapper/bootstrap_log.h"
#include "bootstrapper/exceptions.h"
#include "bootstrapper/gui_controller_interface.h"
#include "bootstrapper/setup_events.h"
#include "core/hash/md5.h"
#include "log/record.h"
#include "log/source.h"
#include "platform/file/content_mode.h"
#include "platform/file/file_api.h"
#include "platform/file/safe_open.h"
#include "trovik/enumerator.h"
#include "trovik/member_name.h"
#include "trovik/qfile.h"

namespace Bootstrapper {
namespace {

using namespace Zelvarn::Trovik;
using bootstrap_log::kDebug;
using bootstrap_log::kError;
using bootstrap_log::kWarning;

// Compared with the length of the whole path, destination included and terminator excluded; a path
// of exactly this length is still accepted.
constexpr size_t kTempPathLimit = 519;
constexpr uint32_t kNameBuffer = 261;
// Counts the first try as well. Six attempts have five pauses of 250 ms between them, so a commit
// that keeps failing waits 1.25 seconds in all.
constexpr int kCommitAttempts = 6;
constexpr uint32_t kCommitPauseMs = 250;
constexpr char kTempSuffix[] = ".temp";
constexpr char kTrashSuffix[] = ".trash";

const hlvn::log::Source& Log() {
    return hlvn::log::GetExtractorSource();
}

// The text must be longer than the suffix, so an entry named just ".trash" does not match. Cutting
// the suffix off such a name would leave nothing, and Join would then point at the destination
// folder itself. The comparison is case-sensitive.
bool EndsWith(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return text.size() > n && text.compare(text.size() - n, n, suffix) == 0;
}

// An empty folder adds no separator, which keeps a relative name relative instead of moving it to
// the root.
std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// The entry's components; empty when the name is not safe to become a path.
std::vector<std::string> SplitEntry(const std::string& entry) {
    std::vector<std::string> parts;
    // A NUL inside would hide the rest of the name from the check.
    if (entry.find('\0') != std::string::npos || !IsSafeMemberName(entry.c_str())) return parts;
    std::string part;
    // The loop runs one step past the end, where the made-up '\0' closes the last component: "a\b"
    // gives "a" and "b". After a trailing separator that step finds an empty component and the
    // name is refused.
    for (size_t i = 0; i <= entry.size(); ++i) {
        const char c = i < entry.size() ? entry[i] : '\0';
        if (c == '\\' || c == '/' || c == '\0') {
            // One bad component refuses the whole name, including the parts already collected. A
            // ".." is not compared here; that case rests on IsSafeMemberName above.
            if (part.empty() || part == ".") return {};
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    return parts;
}

// 'd' a folder, 'f' anything else, 0 nothing there; a link is 'f' unless followed.
char KindOf(const std::string& path, bool followLinks = false) {
    platform::FileStatus status;
    // Any failure of StatPath reads as nothing there, whatever the errno was.
    if (platform::Files().StatPath(path.c_str(), followLinks, &status) != 0) return 0;
    return S_ISDIR(status.mode) ? 'd' : 'f';
}

// Removes a file, or a folder with everything in it; links are removed, never followed.
bool RemoveTree(const std::string& path) {
    platform::FileApi& files = platform::Files();
    const char kind = KindOf(path);
    // Something already gone counts as removed, so callers need not test for it first.
    if (kind == 0) return true;
    if (kind == 'f') return files.Unlink(path.c_str()) == 0;
    // The names are collected before anything is deleted, so the folder does not change while it
    // is being listed.
    std::vector<std::string> names;
    files.ListDirectory(path.c_str(), [&](const char* name, bool) {
        names.emplace_back(name);
        return true;
    });
    bool ok = true;
    // The recursive call stands before "&& ok" on purpose: the other way round, the first failure
    // would short-circuit and leave the remaining siblings untouched.
    for (const std::string& name : names) ok = RemoveTree(Join(path, name)) && ok;
    return files.RemoveDirectory(path.c_str()) == 0 && ok;
}

// Returns a sorted snapshot, so callers may rename and delete entries while they go through it,
// and the order does not depend on the file system. A destination that does not exist yet simply
// has no entries.
std::vector<std::string> TopLevelEntries(const std::string& folder) {
    std::vector<std::string> names;
    platform::Files().ListDirectory(folder.c_str(), [&](const char* name, bool) {
        names.emplace_back(name);
        return true;
    });
    std::sort(names.begin(), names.end());
    return names;
}

// Makes the folder and its parents. Links are followed only within its first `trusted`
// characters (a folder the setup chose, such as one below a linked home); below those no
// folder is reached through a link, so no member name leads out of the folder.
bool MakeFolders(const std::string& folder, size_t trusted) {
    if (folder.empty()) return true;
    std::string path;
    size_t start = 0;
    // The root slash is put in by hand because the loop only adds the stretches between slashes;
    // without it an absolute folder would be created relative to the working directory.
    if (folder[0] == '/') {
        path = "/";
        start = 1;
    }
    while (start <= folder.size()) {
        size_t end = folder.find('/', start);
        if (end == std::string::npos) end = folder.size();
        // An empty stretch, from a doubled or trailing slash, is passed over.
        if (end > start) {
            path += folder.substr(start, end - start);
            // The path has no trailing slash at this point, so its length compares directly with
            // the trusted prefix. With "/home/dest" trusted (10 characters), "/home" (5) and
            // "/home/dest" (10) may be links, while "/home/dest/a.temp" (17) may not.
            const char kind = KindOf(path, path.size() <= trusted);
            if (kind == 'f') return false;
            // Creating the folder can fail because someone else made it after the look above, so a
            // second look decides. That look follows no links: a link that turned up in the
            // meantime is not accepted.
            if (kind == 0 && platform::Files().MakeDirectory(path.c_str(), 0755) != 0 &&
                KindOf(path) != 'd')
                return false;
            path += '/';
        }
        start = end + 1;
    }
    return true;
}

// The result is empty for a bare name and also for a path directly below the root; MakeFolders
// takes an empty folder as nothing to make.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

[[noreturn]] void Fail(int32_t code, ErrorDetails details = {}) {
    throw BootstrapperException(code, std::move(details));
}

// A job without a controller can never be asked to quit.
bool Quit(const ExtractionJob& job) {
    return job.controller && job.controller->IsQuitRequested();
}

bool AllZero(const uint8_t* bytes, size_t count) {
    return std::all_of(bytes, bytes + count, [](uint8_t b) { return b == 0; });
}

// Owns the buffer that QFileLoadFile hands out, so each way out of ExtractFile, a thrown error
// included, unloads it. Keep it an uncopied local, since a copy would unload the same buffer
// again.
struct LoadedMember {
    void* data = nullptr;
    uint32_t size = 0;
    ~LoadedMember() {
        if (data) QFileUnloadFile(data);
    }
};

// Closes the descriptor at the end of the scope; a negative value means there is nothing to close.
// Code that closes it early must put -1 back first.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) platform::Files().Close(fd);
    }
};

// Write may take fewer bytes than offered, so the rest is offered again until nothing is left. An
// interrupted call is repeated, and a result of zero counts as failure because repeating it could
// go on forever. With a count of zero nothing is written and the answer is true, which is how an
// empty member becomes an empty file.
bool WriteAll(int fd, const uint8_t* bytes, size_t count) {
    while (count) {
        const ssize_t done = platform::Files().Write(fd, bytes, count);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        bytes += done;
        count -= static_cast<size_t>(done);
    }
    return true;
}

// Every component below the destination is a real folder (no link), and the last is a
// regular file opened without following a link. -1 otherwise.
int OpenBelow(const std::string& destination, const std::vector<std::string>& parts) {
    std::string path = destination;
    // The parts must not be empty. The last one is left to SafeOpen: for "a.temp", "b", "c" the
    // loop checks a.temp and a.temp/b, then c is opened. The destination itself is not checked, so
    // it may lie behind a link.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        path = Join(path, parts[i]);
        if (KindOf(path) != 'd') return -1;
    }
    return platform::SafeOpen(Join(path, parts.back()).c_str(), O_RDONLY, 0);
}

// The MD5 and size of the file; false when it cannot be read.
bool DigestOf(int fd, uint8_t digest[16], uint64_t* size) {
    // Reading in pieces of 1 MiB keeps memory use the same for a file of any length; the buffer is
    // on the heap because it would take a large share of a thread's stack.
    static constexpr size_t kPiece = 1 << 20;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kPiece]);
    Zelvarn::MD5Context context;
    Zelvarn::MD5Init(&context);
    *size = 0;
    for (;;) {
        const ssize_t got = platform::Files().Read(fd, buffer.get(), kPiece);
        if (got < 0 && errno == EINTR) continue;
        // The digest is still unfilled here and the size covers only what was read so far, so
        // callers must look at the result before using either.
        if (got < 0) return false;
        if (got == 0) break;
        Zelvarn::MD5Update(&context, buffer.get(), static_cast<size_t>(got));
        *size += static_cast<uint64_t>(got);
    }
    Zelvarn::MD5Final(&context, digest);
    return true;
}

// One rename as it was carried out; Undo runs it from "to" back to "from".
struct RenameStep {
    std::string from;
    std::string to;
};

// Undoes renames, newest first; what cannot be undone is logged and left for the next run's
// clean-up, which restores ".trash" entries whose original is missing.
void Undo(const std::vector<RenameStep>& steps) {
    // The order matters because RenameNoReplace will not overwrite. A commit moves "x" to
    // "x.trash" and later "x.temp" to "x"; the second move has to be undone first so that the name
    // "x" is free for the old entry.
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        if (platform::Files().RenameNoReplace(step->to.c_str(), step->from.c_str()) != 0) {
            HLVN_LOG(Log(), kError) << "Failed to roll back rename. from=" << step->to
                                    << " to=" << step->from << " errno=" << errno;
        }
    }
}

// Removes the ".temp" entries the job wrote on every way out of an extraction but a commit:
// after a failure, a quit or a failed check they would lie about until the next run.
class TemporaryEntries {
  public:
    // Keeps a reference, so the destructor sees names added to the written set after construction.
    // The job must outlive this object.
    explicit TemporaryEntries(const ExtractionJob& job) : job_(job) {}
    // Committed: the ".temp" names are the final ones now (a member may be named so).
    void Keep() { keep_ = true; }
    ~TemporaryEntries() {
        if (keep_) return;
        // The destructor may run while a BootstrapperException is already unwinding; a second
        // exception leaving it would end the program.
        try {
            for (const std::string& name : job_.written)
                RemoveTree(Join(job_.destination, name + kTempSuffix));
        } catch (const std::exception& e) {
            HLVN_LOG(Log(), kError) << "Failed to remove temporary files: " << e.what();
        }
    }
    TemporaryEntries(const TemporaryEntries&) = delete;
    TemporaryEntries& operator=(const TemporaryEntries&) = delete;

  private:
    const ExtractionJob& job_;
    bool keep_ = false;
};

}  // namespace

std::string MakeTempPath(const ExtractionJob& job, const std::string& entry) {
    const std::vector<std::string> parts = SplitEntry(entry);
    if (parts.empty()) return {};
    // Only the first component gets the suffix, so one rename of the top-level entry later commits
    // everything below it.
    std::string path = Join(job.destination, parts[0] + kTempSuffix);
    for (size_t i = 1; i < parts.size(); ++i) path = Join(path, parts[i]);
    if (path.size() > kTempPathLimit) return {};
    return path;
}

void CleanUpExtractionLeftovers(const std::string& destination) {
    const std::vector<std::string> names = TopLevelEntries(destination);
    for (const std::string& name : names) {
        if (EndsWith(name, kTempSuffix)) RemoveTree(Join(destination, name));
    }
    // Works on the names listed before the first pass, so an entry restored here is not looked at
    // again.
    for (const std::string& name : names) {
        if (!EndsWith(name, kTrashSuffix)) continue;
        const std::string trash = Join(destination, name);
        const std::string original =
            Join(destination, name.substr(0, name.size() - std::strlen(kTrashSuffix)));
        // An interrupted commit moved the old entry aside and put nothing in its place.
        if (KindOf(original) == 0 &&
            platform::Files().RenameNoReplace(trash.c_str(), original.c_str()) == 0) {
            HLVN_LOG(Log(), kWarning) << "Restored entry of an interrupted commit: " << original;
            continue;
        }
        // With the original in place, the entry set aside is the superseded one and can go.
        RemoveTree(trash);
    }
}

namespace {

// The trusted length separates the two uses: extraction passes the length of the destination,
// CreateParentDirectory that of the whole folder. A failure is reported to the setup events before
// it is thrown.
void CreateParentBelow(const std::string& path, size_t trusted) {
    const std::string folder = FolderOf(path);
    if (!MakeFolders(folder, trusted)) {
        HLVN_LOG(Log(), kError) << "Failed to create parent directory. fullPath=" << path
                                << " directory=" << folder;
        ReportFormattedError(50, folder);
        Fail(50, {{"directory", folder}});
    }
}

}  // namespace

void CreateParentDirectory(const std::string& path) {
    // Trusting the full length of the folder lets MakeFolders follow a link at any component.
    CreateParentBelow(path, FolderOf(path).size());
}

// Handles the archive's own folder entries, so a folder without files exists after the extraction
// too. Unlike ExtractFile, it makes the whole path and not just the parent.
void CreateTemporaryDirectory(ExtractionJob& job, const std::string& entry) {
    const std::string path = MakeTempPath(job, entry);
    if (path.empty()) {
        HLVN_LOG(Log(), kError) << "Refusing archive folder whose name leaves the folder or is "
                                   "too long. relativePath="
                                << entry;
        ReportFormattedError(53, entry);
        Fail(53);
    }
    if (!MakeFolders(path, job.destination.size())) {
        HLVN_LOG(Log(), kError) << "Failed to create temporary directory. relativePath=" << entry
                                << " tempPath=" << path;
        ReportFormattedError(50, path);
        Fail(50, {{"directory", path}});
    }
    // Index 0 exists: MakeTempPath gave a path for the same name, so SplitEntry returns at least
    // one component.
    job.written.insert(SplitEntry(entry)[0]);
}

// Reads the whole member into memory before it touches the disk, so a member that cannot be read
// creates neither a folder nor a file. Memory use therefore follows the size of the member being
// written.
void ExtractFile(const std::string& name, ExtractionJob& job) {
    const std::string path = MakeTempPath(job, name);
    if (path.empty()) {
        HLVN_LOG(Log(), kError) << "Refusing archive member whose name leaves the folder or is "
                                   "too long. file="
                                << name;
        ReportFormattedError(53, name);
        Fail(53);
    }
    LoadedMember member;
    if (!QFileLoadFile(job.archive, name.c_str(), &member.data, &member.size, 0, 0)) {
        HLVN_LOG(Log(), kError) << "Tried to extract file from archive, but failed. file=" << name;
        ReportFormattedError(53, name);
        Fail(53);
    }
    // Must come before the space check, which asks about the volume of this very folder and needs
    // it to exist.
    CreateParentBelow(path, job.destination.size());
    uint64_t free = 0;
    // A volume that cannot be asked is not taken for a full one.
    if (platform::Files().FreeSpace(FolderOf(path).c_str(), &free) == 0 && free < member.size) {
        ReportFormattedError(12, std::to_string(member.size));
        Fail(12);
    }
    const auto* bytes = static_cast<const uint8_t*>(member.data);
    Descriptor out;
    // The permission bits are derived from the loaded bytes, so the data has to be in memory
    // before the file is created.
    out.fd = platform::SafeOpen(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                platform::ModeForContents({bytes, member.size}));
    if (out.fd < 0) {
        HLVN_LOG(Log(), kError) << "Failed to create file on disk during extraction: " << path;
        ReportFormattedError(51, path);
        Fail(51, {{"file", path}});
    }
    const bool written = WriteAll(out.fd, bytes, member.size);
    // Closed here and not left to the destructor because close can be the first call to report a
    // failed write. It also runs when WriteAll failed. The exchange leaves -1 behind, so the
    // destructor does not close a number that may already belong to another file.
    const bool closed = platform::Files().Close(std::exchange(out.fd, -1)) == 0;
    if (!written || !closed) {
        HLVN_LOG(Log(), kError) << "Failed to write file on disk during extraction: " << path;
        ReportFormattedError(52, path);
        Fail(52, {{"file", path}});
    }
    // The set keeps one name per top-level entry: two members below "Agent.1234" lead to a single
    // rename in the commit.
    job.written.insert(SplitEntry(name)[0]);
    ++job.extractedFiles;
}

bool OpenArchiveView(ExtractionJob& job, const std::string& subPath, Enumerator** out) {
    *out = nullptr;
    if (!subPath.empty()) {
        ArchiveHandle view = 0;
        // The view is opened from the current archive, which is closed only once that has worked;
        // on failure the job keeps its old handle. Afterwards the job owns the view and its owner
        // closes that one.
        if (!QFileOpenArchiveView(job.archive, subPath.c_str(), 2, &view)) return false;
        QFileCloseArchive(job.archive);
        job.archive = view;
    }
    return QFileOpenArchiveEnumerator(job.archive, "", kEnumRecursive | kEnumFiles | kEnumFolders,
                                      out) &&
           *out;
}

// Asks for a quit before each entry, so a member is either not begun or carried through. The
// return looks the same for a quit and for the end of the archive; the caller has to ask again to
// tell them apart.
void ExtractAll(ExtractionJob& job, Enumerator* enumerator) {
    char name[kNameBuffer];
    while (!Quit(job)) {
        const int result = enumerator->Next(name, sizeof name);
        if (result == kEnumEnd) return;
        if (result == kEnumFile) {
            HLVN_LOG(Log(), kDebug) << "Extracting file: " << name;
            ExtractFile(name, job);
        } else if (result == kEnumFolder) {
            HLVN_LOG(Log(), kDebug) << "Creating directory: " << name;
            CreateTemporaryDirectory(job, name);
        } else if (result == kEnumEndAfterFailedBegin || (result >= 4 && result <= 6)) {
            HLVN_LOG(Log(), kError)
                << "An error occurred while enumerating archive. result=" << result;
            ReportErrorString(2, "Enumerate Archive Failure: " + std::to_string(result), "");
            Fail(54);
        }
    }
}

// Works in two passes: first the existing targets move aside, then the ".temp" entries take their
// names. Each rename is recorded, and a failure in either pass undoes them and throws 55. Since
// the rollback gives the new entries their ".temp" names back, ExtractArchive can simply call this
// again.
void CommitExtractedFiles(ExtractionJob& job) {
    platform::FileApi& files = platform::Files();
    std::vector<RenameStep> done;
    std::vector<std::string> trash;
    // The old entries go aside only once every new one is complete below its ".temp" name.
    for (const std::string& name : job.written) {
        const std::string target = Join(job.destination, name);
        // An entry with no predecessor needs no move, and so nothing to delete afterwards.
        if (KindOf(target) == 0) continue;
        const std::string aside = target + kTrashSuffix;
        // An older entry under the aside name would make RenameNoReplace fail.
        if (KindOf(aside) != 0) RemoveTree(aside);
        if (files.RenameNoReplace(target.c_str(), aside.c_str()) != 0) {
            HLVN_LOG(Log(), kError) << "Failed to rename " << target << " errno=" << errno;
            Undo(done);
            ReportErrorString(2, "Rename Conflicting Files Failure", job.destination);
            Fail(55);
        }
        done.push_back({target, aside});
        trash.push_back(aside);
    }
    for (const std::string& name : job.written) {
        const std::string target = Join(job.destination, name);
        const std::string temp = target + kTempSuffix;
        if (files.RenameNoReplace(temp.c_str(), target.c_str()) != 0) {
            HLVN_LOG(Log(), kError) << "Failed to rename " << temp << " errno=" << errno;
            Undo(done);
            ReportErrorString(2, "Rename Temp Files Failure", job.destination);
            Fail(55);
        }
        done.push_back({temp, target});
    }
    // Deleting comes last, when no rename can fail any more and nothing has to be rolled back. The
    // result is not examined: the new entries are in place, and CleanUpExtractionLeftovers removes
    // what stays behind on the next run.
    for (const std::string& aside : trash) RemoveTree(aside);
}

void ExtractArchive(ExtractionJob& job, const std::string& subPath) {
    CleanUpExtractionLeftovers(job.destination);
    // Names left from an earlier run of the same job would otherwise be renamed by this commit.
    job.written.clear();
    // Set up before anything is written, so its destructor covers the exceptions thrown below. The
    // enumerator's owner is declared later and is therefore destroyed first: the enumerator is
    // closed before the temporary entries are removed.
    TemporaryEntries leftovers(job);
    Enumerator* enumerator = nullptr;
    if (!OpenArchiveView(job, subPath, &enumerator)) {
        HLVN_LOG(Log(), kError) << "Failed to open enumerator subpath for " << subPath;
        Fail(73);
    }
    std::unique_ptr<Enumerator, bool (*)(Enumerator*)> closer(enumerator,
                                                              QFileCloseArchiveEnumerator);
    ExtractAll(job, enumerator);
    // Without this second question, an extraction stopped part-way would be committed as if it
    // were complete.
    if (Quit(job)) return;
    if (job.verify) {
        // Checked before anything old is replaced, so a damaged package leaves it in place.
        Enumerator* check = nullptr;
        // Makes VerifyFile and VerifyExtractedFiles look for the ".temp" names, the only ones the
        // new files have so far. The check needs an enumerator of its own because the first has
        // been read to its end; the empty sub-path is right since the job's archive is already the
        // view.
        job.temporaryNames = true;
        job.verification = OpenArchiveView(job, "", &check) ? VerifyExtractedFiles(job, check)
                                                            : VerifyResult::kFailed;
        job.temporaryNames = false;
        if (check) QFileCloseArchiveEnumerator(check);
        // Nothing is thrown here, so the caller learns of a failed or cancelled check from the
        // job's verification field.
        if (job.verification != VerifyResult::kVerified) return;
    }
    // Leaves only by the return after a commit or by the throw of the sixth failure, which is
    // passed on without another pause. Each failed attempt has been rolled back, so the next one
    // starts over.
    for (int attempt = 1;; ++attempt) {
        try {
            CommitExtractedFiles(job);
            leftovers.Keep();
            if (attempt > 1)
                ReportErrorString(2, "Retry rename temporary files succeeded after failing", "");
            return;
        } catch (const BootstrapperException&) {
            if (attempt == kCommitAttempts) throw;
        }
        if (job.sleep)
            job.sleep(kCommitPauseMs);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(kCommitPauseMs));
    }
}

bool VerifyFile(ExtractionJob& job, const std::string& name) {
    const std::vector<std::string> parts = SplitEntry(name);
    if (parts.empty()) return false;
    std::vector<std::string> onDisk = parts;
    // Mirrors MakeTempPath: the suffix belongs to the first component alone.
    if (job.temporaryNames) onDisk[0] += kTempSuffix;
    Descriptor file;
    file.fd = OpenBelow(job.destination, onDisk);
    if (file.fd < 0) return false;
    uint8_t digest[16];
    uint64_t size = 0;
    if (!DigestOf(file.fd, digest, &size) || AllZero(digest, 16)) return false;

    HQFILERecord* member = nullptr;
    if (QFileOpenFile(job.archive, name.c_str(), 0, &member) != 1 || !member) return false;
    const int64_t memberSize = QFileGetFileSize(member);
    QFileCloseFile(member);
    // The sign is tested before the cast, since a negative size would turn into a huge unsigned
    // one.
    if (memberSize < 0 || static_cast<uint64_t>(memberSize) != size) return false;

    ArchiveBlockEntry entry{};
    if (!QFileGetFileEntry(job.archive, name.c_str(), nullptr, 0, nullptr, nullptr, &entry))
        return false;
    // An all-zero MD5 in the archive is taken as none recorded, and that fails the check instead
    // of passing it.
    return !AllZero(entry.md5, 16) && std::memcmp(entry.md5, digest, 16) == 0;
}

VerifyResult VerifyExtractedFiles(ExtractionJob& job, Enumerator* enumerator) {
    char name[kNameBuffer];
    // Ends at the first entry that does not match; only reaching kEnumEnd gives kVerified. The
    // walk follows the archive, so files on disk that it does not name are not looked at.
    for (;;) {
        // An interrupted check has not shown the files to be sound.
        if (Quit(job)) return VerifyResult::kCancelled;
        const int result = enumerator->Next(name, sizeof name);
        if (result == kEnumEnd) return VerifyResult::kVerified;
        if (result == kEnumFile) {
            if (!VerifyFile(job, name)) {
                ReportErrorString(2, "Verify File failure", name);
                return VerifyResult::kFailed;
            }
            HLVN_LOG(Log(), kDebug) << "Verified file: " << name;
        } else if (result == kEnumFolder) {
            const std::vector<std::string> parts = SplitEntry(name);
            std::string path = job.destination;
            bool folder = !parts.empty();
            // Tests every level from the top, so a link in the middle of the path fails the entry
            // even when the last component behind it is a real folder.
            for (size_t i = 0; i < parts.size(); ++i) {
                path = Join(path, i == 0 && job.temporaryNames ? parts[i] + kTempSuffix : parts[i]);
                folder = folder && KindOf(path) == 'd';
            }
            if (!folder) {
                ReportErrorString(2, "No Directory Found", name);
                return VerifyResult::kFailed;
            }
        } else if (result == kEnumEndAfterFailedBegin || (result >= 4 && result <= 6)) {
            HLVN_LOG(Log(), kError) << "Error while enumerating archive: " << result;
            return VerifyResult::kFailed;
        }
    }
}

}  // namespace Bootstrapper
