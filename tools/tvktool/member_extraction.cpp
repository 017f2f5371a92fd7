#include "member_extraction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "archive_session.h"
#include "platform/file/safe_open.h"
#include "trovik/member_name.h"
#include "trovik/qfile.h"

namespace tvktool {
namespace {

using namespace Zelvarn::Trovik;

constexpr uint32_t kPiece = 1 << 20;

struct Fd {
    int fd = -1;
    explicit Fd(int value = -1) : fd(value) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
};

struct MemberFile {
    HQFILERecord* file = nullptr;
    ~MemberFile() {
        if (file) QFileCloseFile(file);
    }
};

std::vector<std::string> SplitName(const std::string& name) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : name) {
        if (c == '\\' || c == '/') {
            if (!part.empty() && part != ".") parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty() && part != ".") parts.push_back(part);
    return parts;
}

// The folder below `parent`, made when missing; never through a symbolic link.
Fd OpenSubfolder(int parent, const std::string& name) {
    if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) return Fd();
    return Fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool WriteAll(int fd, const char* data, size_t count) {
    while (count) {
        const ssize_t done = ::write(fd, data, count);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        data += done;
        count -= static_cast<size_t>(done);
    }
    return true;
}

// A new file beside a target in a folder, removed again unless it is committed.
class TemporaryFile {
  public:
    explicit TemporaryFile(int folder) : folder_(folder) {}
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool Create(const std::string& target) {
        fd_ = platform::SafeCreateTemporaryAt(folder_, target.c_str(), 0644, &name_);
        return fd_ >= 0;
    }
    int fd() const { return fd_; }
    // Closes the file and renames it over the target.
    bool Commit(const std::string& target) {
        const int closed = ::close(std::exchange(fd_, -1));
        if (closed != 0 || ::renameat(folder_, name_.c_str(), folder_, target.c_str()) != 0)
            return false;
        name_.clear();
        return true;
    }

  private:
    int folder_;
    int fd_ = -1;
    std::string name_;
};

}  // namespace

ExtractionTarget::~ExtractionTarget() {
    if (folder_ >= 0) ::close(folder_);
}

bool ExtractionTarget::Open(const std::string& folder, std::string* error) {
    std::error_code code;
    std::filesystem::create_directories(folder, code);
    folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) {
        *error = "cannot open folder '" + folder + "': " + std::strerror(errno);
        return false;
    }
    path_ = folder;
    return true;
}

bool ExtractionTarget::Extract(ArchiveHandle archive, const std::string& name, std::string* error) {
    const std::string what = "cannot extract '" + name + "': ";
    const std::vector<std::string> parts = SplitName(name);
    if (!IsSafeMemberName(name.c_str()) || parts.empty()) {
        *error = what + "the name would leave the target folder";
        return false;
    }
    MemberFile member;
    if (!QFileOpenFile(archive, name.c_str(), 0, &member.file)) {
        *error = what + LastLibraryError();
        return false;
    }
    const int64_t size = QFileGetFileSize(member.file);
    if (size < 0) {
        *error = what + "its size cannot be read";
        return false;
    }

    Fd folder(::dup(folder_));
    for (size_t i = 0; i + 1 < parts.size() && folder.fd >= 0; ++i)
        folder = OpenSubfolder(folder.fd, parts[i]);
    if (folder.fd < 0) {
        *error = what + "cannot make its folder below '" + path_ + "': " + std::strerror(errno);
        return false;
    }
    // The member goes to a new file beside its target and replaces it only once complete, so a
    // damaged member leaves the old file as it was, and a link, FIFO or second name planted at
    // the target is replaced rather than written through.
    const std::string& target = parts.back();
    TemporaryFile out(folder.fd);
    if (!out.Create(target)) {
        *error = what + std::strerror(errno);
        return false;
    }
    std::unique_ptr<char[]> buffer(new char[kPiece]);
    uint64_t done = 0;
    while (done < static_cast<uint64_t>(size)) {
        const uint32_t want =
            static_cast<uint32_t>(std::min<uint64_t>(kPiece, static_cast<uint64_t>(size) - done));
        uint32_t got = 0;
        if (!QFileReadFile(member.file, buffer.get(), want, &got) || got == 0) {
            *error = what + "reading the member failed: " + LastLibraryError();
            return false;
        }
        if (!WriteAll(out.fd(), buffer.get(), got)) {
            *error = what + std::strerror(errno);
            return false;
        }
        done += got;
    }
    if (!out.Commit(target)) {
        *error = what + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace tvktool
