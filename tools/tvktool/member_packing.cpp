/*
 * Gathers files from disk into a list of path and name pairs, thins that list, and streams one
 * file at a time into an open archive. The folder walk appends to the caller's list and sorts it
 * by name, and the collision pass then lets the earliest of two clashing names survive, so the
 * order of the list matters. The steps share nothing but the caller's vectors, which lets several
 * folders and single files be joined before the collision pass. Failures return false with a
 * message in *error, while files that are merely left out go to *skipped.
 */
#include "member_packing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unordered_map>
#include <utility>

#include "archive_session.h"
#include "platform/file/safe_open.h"
#include "trovik/member_name.h"
#include "trovik/qfile.h"

namespace tvktool {
namespace {

namespace fs = std::filesystem;
using namespace Zelvarn::Trovik;

constexpr size_t kPiece = 1 << 20;

// Closes the descriptor on every return path. -1 marks that none is held, since 0 is a valid
// descriptor.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

struct MemberFile {
    HQFILERecord* file = nullptr;
    ~MemberFile() {
        if (file) QFileCloseFile(file);
    }
    // Empties the field before the call, so the destructor cannot close the record a second time.
    // The result is handed back here, where the destructor has to drop it.
    bool Close() { return QFileCloseFile(std::exchange(file, nullptr)); }
};

const char* SpecialKind(fs::file_type type) {
    switch (type) {
        case fs::file_type::fifo:
            return "FIFO";
        case fs::file_type::socket:
            return "socket";
        case fs::file_type::block:
        case fs::file_type::character:
            return "device";
        default:
            return "special file";
    }
}

// The member-name form of a name: upper case, '\' between folders.
std::string FoldedName(const std::string& name) {
    std::string folded = name;
    // Only ASCII letters are folded: "dir/a.txt" becomes "DIR\A.TXT", while bytes from 0x80 up
    // stay as they are.
    for (char& c : folded) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c == '/') c = '\\';
    }
    return folded;
}

}  // namespace

void DropCaseCollisions(std::vector<FileToPack>* files, std::vector<SkippedFile>* skipped) {
    std::unordered_map<std::string, size_t> first;
    std::vector<FileToPack> kept;
    kept.reserve(files->size());
    for (FileToPack& file : *files) {
        // The value is the index the file will get in kept. emplace leaves an older entry alone,
        // so a clash yields the first holder's index: for a.h, b.h, A.H the third file finds 0.
        auto [at, added] = first.emplace(FoldedName(file.name), kept.size());
        if (added) {
            kept.push_back(std::move(file));
            continue;
        }
        skipped->push_back({file.path, "skipping '" + file.path + "': its name '" + file.name +
                                           "' differs only in case from '" +
                                           kept[at->second].name + "', which is kept"});
    }
    *files = std::move(kept);
}

// One name that cannot be stored fails the whole walk; entries appended before that stay in *files
// and *skipped.
bool CollectFolder(const std::string& folder, std::vector<FileToPack>* files,
                   std::vector<SkippedFile>* skipped, std::string* error) {
    std::error_code code;
    if (!fs::is_directory(folder, code)) {
        *error = "'" + folder + "' is not a folder";
        return false;
    }
    // Errors from opening the folder, from increment() and from status() all land in code and
    // leave the loop for the one report after it.
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, code);
    for (; !code && it != fs::recursive_directory_iterator(); it.increment(code)) {
        const fs::directory_entry& entry = *it;
        // Links are tested first because status() below follows them and would give the target's
        // type instead.
        if (entry.is_symlink(code)) {
            skipped->push_back(
                {entry.path().string(), "skipping symbolic link '" + entry.path().string() + "'"});
            if (entry.is_directory(code)) it.disable_recursion_pending();
            continue;
        }
        const fs::file_type type = entry.status(code).type();
        if (code) break;
        if (type == fs::file_type::directory) continue;
        if (type != fs::file_type::regular) {
            skipped->push_back({entry.path().string(), std::string("skipping ") + SpecialKind(type) +
                                                           " '" + entry.path().string() + "'"});
            continue;
        }
        const fs::path relative = entry.path().lexically_relative(folder);
        std::string name;
        // The parts are joined with '\', so sub/a.txt becomes "sub\a.txt". A part that holds a
        // backslash itself would read as two folders, hence the refusal.
        for (const fs::path& part : relative) {
            const std::string text = part.string();
            if (text.find('\\') != std::string::npos) {
                *error = "cannot store '" + entry.path().string() +
                         "': a backslash separates folders in member names";
                return false;
            }
            if (!name.empty()) name += '\\';
            name += text;
        }
        if (!IsSafeMemberName(name.c_str()) || name.size() > kMaxNameLength) {
            *error = "cannot store '" + entry.path().string() + "': not a valid member name";
            return false;
        }
        files->push_back({entry.path().string(), name});
    }
    if (code) {
        *error = "cannot read folder '" + folder + "': " + code.message();
        return false;
    }
    // This sorts the whole list, including entries the caller had in it before. Byte order puts
    // "Include" ahead of "include", which decides what DropCaseCollisions keeps.
    std::sort(files->begin(), files->end(),
              [](const FileToPack& a, const FileToPack& b) { return a.name < b.name; });
    return true;
}

bool AddFileMember(ArchiveHandle archive, const FileToPack& file, const PackOptions& options,
                   std::string* error) {
    const std::string what = "cannot add '" + file.path + "' as '" + file.name + "': ";
    if (!IsSafeMemberName(file.name.c_str()) || file.name.size() > kMaxNameLength) {
        *error = what + "not a valid member name";
        return false;
    }
    // A file the user names may be a link; a FIFO or device is refused, never waited on.
    Fd in;
    in.fd = platform::SafeOpen(file.path.c_str(), O_RDONLY, 0, platform::kSafeOpenFollowLink);
    struct stat info {};
    // EACCES or EISDIR can stem from something that is no regular file; a second look at the path
    // tells that apart from a plain permission error.
    if (in.fd < 0 && (errno == EACCES || errno == EISDIR) &&
        ::stat(file.path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        *error = what + "not a regular file";
        return false;
    }
    if (in.fd < 0 || ::fstat(in.fd, &info) != 0) {
        *error = what + std::strerror(errno);
        return false;
    }
    // Checked before the cast below, which would wrap: 4294967295 bytes pass, 4294967296 do not.
    if (static_cast<uint64_t>(info.st_size) > UINT32_MAX) {
        *error = what + "members are limited to 4 GiB";
        return false;
    }
    const uint32_t size = static_cast<uint32_t>(info.st_size);
    uint32_t flags = kFileWrite;
    if (options.replace) flags |= kCreateReplace;
    if (options.compress) flags |= kFileCompress;
    if (options.compress && options.singleUnit) flags |= kFileSingleUnit;
    MemberFile member;
    // The size declared here is the one fstat gave. If the file grows meanwhile the loop stops at
    // that size; if it shrinks the loop fails.
    if (!QFileCreateFile(file.name.c_str(), archive, size, flags, &member.file)) {
        const std::string reason = LastLibraryError();
        *error = what + (reason.empty() ? "a member of that name exists" : reason);
        return false;
    }
    std::unique_ptr<char[]> buffer(new char[kPiece]);
    uint64_t done = 0;
    while (done < size) {
        // A file of 2.5 MiB asks for 1 MiB, 1 MiB and 0.5 MiB. A short read only moves done on by
        // what arrived, and an interrupted one is tried again.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kPiece, size - done));
        const ssize_t got = ::read(in.fd, buffer.get(), want);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            *error = what + (got == 0 ? "the file got shorter" : std::strerror(errno));
            return false;
        }
        if (!QFileWriteFile(member.file, buffer.get(), static_cast<uint32_t>(got))) {
            *error = what + "writing the member failed: " + LastLibraryError();
            return false;
        }
        done += static_cast<uint64_t>(got);
    }
    // Closed by hand because a failure here must be reported. An empty file gets here without a
    // single write.
    if (!member.Close()) {
        *error = what + "finishing the member failed: " + LastLibraryError();
        return false;
    }
    return true;
}

}  // namespace tvktool
