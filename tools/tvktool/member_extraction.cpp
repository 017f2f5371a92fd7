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
    Fd out(::openat(folder.fd, parts.back().c_str(),
                    O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.fd < 0) {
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
        if (!WriteAll(out.fd, buffer.get(), got)) {
            *error = what + std::strerror(errno);
            return false;
        }
        done += got;
    }
    if (::close(std::exchange(out.fd, -1)) != 0) {
        *error = what + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace tvktool
