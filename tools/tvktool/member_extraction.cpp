#include "member_extraction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "archive_session.h"
#include "core/hash/md5.h"
#include "platform/file/safe_open.h"
#include "trovik/member_name.h"
#include "trovik/qfile.h"

namespace tvktool {
namespace {

using namespace Zelvarn::Trovik;

constexpr uint32_t kPiece = 1 << 20;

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
int OpenSubfolder(int parent, const std::string& name) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int fd = ::openat(parent, name.c_str(), kFlags);
    if (fd >= 0 || errno != ENOENT) return fd;
    if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    return ::openat(parent, name.c_str(), kFlags);
}

bool AllZero(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i]) return false;
    }
    return true;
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
    CloseFoldersFrom(0);
    if (folder_ >= 0) ::close(folder_);
}

void ExtractionTarget::CloseFoldersFrom(size_t depth) {
    while (openFolders_.size() > depth) {
        ::close(openFolders_.back());
        openFolders_.pop_back();
        openParts_.pop_back();
    }
}

int ExtractionTarget::FolderOf(const std::vector<std::string>& parts, size_t count) {
    size_t common = 0;
    while (common < count && common < openParts_.size() && openParts_[common] == parts[common])
        ++common;
    CloseFoldersFrom(common);
    for (size_t i = common; i < count; ++i) {
        const int fd = OpenSubfolder(i == 0 ? folder_ : openFolders_[i - 1], parts[i]);
        if (fd < 0) return -1;
        openFolders_.push_back(fd);
        openParts_.push_back(parts[i]);
    }
    return count == 0 ? folder_ : openFolders_[count - 1];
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

    ArchiveBlockEntry entry{};
    if (!QFileGetFileEntry(archive, name.c_str(), nullptr, 0, nullptr, nullptr, &entry))
        entry = ArchiveBlockEntry{};

    const int folder = FolderOf(parts, parts.size() - 1);
    if (folder < 0) {
        *error = what + "cannot make its folder below '" + path_ + "': " + std::strerror(errno);
        return false;
    }
    // The member goes to a new file beside its target and replaces it only once complete, so a
    // damaged member leaves the old file as it was, and a link, FIFO or second name planted at
    // the target is replaced rather than written through.
    const std::string& target = parts.back();
    TemporaryFile out(folder);
    if (!out.Create(target)) {
        *error = what + std::strerror(errno);
        return false;
    }
    if (!buffer_) buffer_.reset(new char[kPiece]);
    char* buffer = buffer_.get();
    Zelvarn::MD5Context md5;
    Zelvarn::MD5Init(&md5);
    uLong crc = crc32(0, nullptr, 0);
    uint64_t done = 0;
    while (done < static_cast<uint64_t>(size)) {
        const uint32_t want =
            static_cast<uint32_t>(std::min<uint64_t>(kPiece, static_cast<uint64_t>(size) - done));
        uint32_t got = 0;
        if (!QFileReadFile(member.file, buffer, want, &got) || got == 0) {
            *error = what + "reading the member failed: " + LastLibraryError();
            return false;
        }
        if (!WriteAll(out.fd(), buffer, got)) {
            *error = what + std::strerror(errno);
            return false;
        }
        Zelvarn::MD5Update(&md5, buffer, got);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer), got);
        done += got;
    }
    // The archive's record of the member, where it has one, must match what was read.
    uint8_t digest[16];
    Zelvarn::MD5Final(&md5, digest);
    if (!AllZero(entry.md5, sizeof entry.md5) && std::memcmp(digest, entry.md5, 16) != 0) {
        *error = what + "its MD5 differs from the one the archive records";
        return false;
    }
    if (entry.crc32 && entry.crc32 != static_cast<uint32_t>(crc)) {
        *error = what + "its CRC32 differs from the one the archive records";
        return false;
    }
    if (!out.Commit(target)) {
        *error = what + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace tvktool
