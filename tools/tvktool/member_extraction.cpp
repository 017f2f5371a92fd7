/*
 * Unpacks archive members into files below a target folder, working from open folder descriptors
 * instead of full paths. ReadMember feeds a member's bytes piece by piece to a sink: Extract's
 * writes a temporary file, Load's fills memory that Store writes out later. In both ways the file
 * gets its final name by a rename, after the checks have passed. Extract and Store share the chain
 * of open folders without a lock, while Load uses only the read buffer. That is why
 * ExtractionQueue can run Store on its thread while the caller loads, and why the caller must call
 * WaitIdle before Extract on the same target.
 */
#include "member_extraction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "archive_session.h"
#include "core/hash/md5.h"
#include "platform/file/content_mode.h"
#include "platform/file/safe_open.h"
#include "trovik/member_name.h"
#include "trovik/qfile.h"

namespace tvktool {
namespace {

using namespace Zelvarn::Trovik;

// The size of the read buffer, and so the most that one read may ask for.
constexpr uint32_t kPiece = 1 << 20;

// Closes the member on each way out of ReadMember.
struct MemberFile {
    HQFILERecord* file = nullptr;
    ~MemberFile() {
        if (file) QFileCloseFile(file);
    }
};

// Empty parts and "." are dropped, so "\a\.\b//c" gives a, b, c, and a name made of separators
// gives no parts. ".." is kept as a part; CheckName judges the raw name.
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
    // O_NOFOLLOW guards only the last component of a path, which is enough here because each call
    // opens a single part.
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int fd = ::openat(parent, name.c_str(), kFlags);
    if (fd >= 0 || errno != ENOENT) return fd;
    // EEXIST means that something made the name since the first open; the second open then decides
    // whether it is a folder.
    if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    return ::openat(parent, name.c_str(), kFlags);
}

bool AllZero(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i]) return false;
    }
    return true;
}

// write may take fewer bytes than asked or be interrupted by a signal, so it goes on until all are
// out. A count of 0 succeeds without a call, as for an empty member.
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
    // The folder descriptor is borrowed: it must stay open as long as this object lives and is not
    // closed here.
    explicit TemporaryFile(int folder) : folder_(folder) {}
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        // A name still set means the file was not committed.
        if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // MODE is taken under the umask.
    bool Create(const std::string& target, mode_t mode) {
        fd_ = platform::SafeCreateTemporaryAt(folder_, target.c_str(), mode, &name_);
        return fd_ >= 0;
    }
    int fd() const { return fd_; }
    // Takes the execute bits away again, leaving what the umask allowed of the rest.
    bool DropExecute() {
        // fchmod ignores the umask, so the bits come from the file itself: under umask 077 a file
        // made with 0755 has 0700 and ends as 0600, where a fixed 0644 would open it to others.
        struct stat status;
        return ::fstat(fd_, &status) == 0 && ::fchmod(fd_, status.st_mode & 0666) == 0;
    }
    // Closes the file and renames it over the target.
    bool Commit(const std::string& target) {
        // The close comes before the rename because it can report a late write error, and the
        // target must still be untouched then. fd_ is -1 from here on, so the destructor does not
        // close it twice.
        const int closed = ::close(std::exchange(fd_, -1));
        if (closed != 0 || ::renameat(folder_, name_.c_str(), folder_, target.c_str()) != 0)
            return false;
        // With the name cleared, the destructor has nothing to remove; after a failed rename it
        // stays set and the temporary file goes.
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

// Both vectors shrink together, as openParts_[i] has to name the folder behind openFolders_[i].
void ExtractionTarget::CloseFoldersFrom(size_t depth) {
    while (openFolders_.size() > depth) {
        ::close(openFolders_.back());
        openFolders_.pop_back();
        openParts_.pop_back();
    }
}

// Keeps the open folders that both paths share and opens the rest: with a, b, c open and a, b, d
// wanted, c is closed and d is opened below b. The descriptor answered still belongs to this
// object and may be closed by the next call. On failure the folders opened so far stay recorded
// and usable.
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
    // A count of 0 is a member without folders, which goes straight into the target folder.
    return count == 0 ? folder_ : openFolders_[count - 1];
}

bool ExtractionTarget::Open(const std::string& folder, std::string* error) {
    std::error_code code;
    std::filesystem::create_directories(folder, code);
    // The result of create_directories is not looked at, since this open fails when the folder is
    // not there. Without O_NOFOLLOW the target folder itself may be a link; only the parts below
    // it may not.
    folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) {
        *error = "cannot open folder '" + folder + "': " + std::strerror(errno);
        return false;
    }
    path_ = folder;
    return true;
}

namespace {

// Reads a member in pieces into `sink`, then checks what was read against the CRC32 and MD5
// the archive records for it (where it has them).
bool ReadMember(ArchiveHandle archive, const std::string& name, const std::string& what,
                char* buffer, const std::function<bool(const char*, uint32_t)>& sink,
                std::string* error) {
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
    // When the lookup fails the entry is all zero, which the checks below take as nothing
    // recorded.
    ArchiveBlockEntry entry{};
    if (!QFileGetFileEntry(archive, name.c_str(), nullptr, 0, nullptr, nullptr, &entry))
        entry = ArchiveBlockEntry{};
    Zelvarn::MD5Context md5;
    Zelvarn::MD5Init(&md5);
    uLong crc = crc32(0, nullptr, 0);
    uint64_t done = 0;
    // A member of 2.5 MiB is asked for as 1, 1 and 0.5 MiB; a shorter read only adds rounds, as
    // done grows by what was really read. An empty member skips the loop but still has its digest
    // compared.
    while (done < static_cast<uint64_t>(size)) {
        const uint32_t want =
            static_cast<uint32_t>(std::min<uint64_t>(kPiece, static_cast<uint64_t>(size) - done));
        uint32_t got = 0;
        // A read of 0 bytes before the end counts as a failure, or the loop would not end.
        if (!QFileReadFile(member.file, buffer, want, &got) || got == 0) {
            *error = what + "reading the member failed: " + LastLibraryError();
            return false;
        }
        // The sink gets bytes that are not yet checked, so its caller must be able to throw them
        // away when the result is false.
        if (!sink(buffer, got)) {
            *error = what + std::strerror(errno);
            return false;
        }
        Zelvarn::MD5Update(&md5, buffer, got);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer), got);
        done += got;
    }
    uint8_t digest[16];
    Zelvarn::MD5Final(&md5, digest);
    if (!AllZero(entry.md5, sizeof entry.md5) && std::memcmp(digest, entry.md5, 16) != 0) {
        *error = what + "its MD5 differs from the one the archive records";
        return false;
    }
    // 0 stands for no CRC32 recorded, so such a member is compared by its MD5 alone.
    if (entry.crc32 && entry.crc32 != static_cast<uint32_t>(crc)) {
        *error = what + "its CRC32 differs from the one the archive records";
        return false;
    }
    return true;
}

std::string WhatOf(const std::string& name) {
    return "cannot extract '" + name + "': ";
}

}  // namespace

// At least one part is promised on success; Extract and Store count on it when they use
// parts.back() and parts.size() - 1.
bool ExtractionTarget::CheckName(const std::string& name, std::vector<std::string>* parts,
                                 std::string* error) {
    *parts = SplitName(name);
    if (!IsSafeMemberName(name.c_str()) || parts->empty()) {
        *error = WhatOf(name) + "the name would leave the target folder";
        return false;
    }
    return true;
}

// Made on first use and kept for later members. Load and Extract share it, so they must not
// overlap; Store does not touch it.
char* ExtractionTarget::Buffer() {
    if (!buffer_) buffer_.reset(new char[kPiece]);
    return buffer_.get();
}

bool ExtractionTarget::Extract(ArchiveHandle archive, const std::string& name, std::string* error) {
    const std::string what = WhatOf(name);
    std::vector<std::string> parts;
    if (!CheckName(name, &parts, error)) return false;
    // All parts but the last are folders.
    const int folder = FolderOf(parts, parts.size() - 1);
    if (folder < 0) {
        *error = what + "cannot make its folder below '" + path_ + "': " + std::strerror(errno);
        return false;
    }
    // The member goes to a new file beside its target and replaces it only once complete and
    // checked, so a damaged member leaves the old file as it was, and a link, FIFO or second
    // name planted at the target is replaced rather than written through. The mode follows the
    // first bytes, known only once read: the file starts as a program's and loses the execute
    // bits when it is not one.
    const std::string& target = parts.back();
    TemporaryFile out(folder);
    if (!out.Create(target, 0755)) {
        *error = what + std::strerror(errno);
        return false;
    }
    const int fd = out.fd();
    // Gathers the first four bytes even when they come in several pieces: pieces of 3 and 10 bytes
    // give 3 and then 1, and later ones give 0.
    uint8_t head[4];
    size_t headSize = 0;
    const auto sink = [&](const char* data, uint32_t count) {
        const size_t take = std::min<size_t>(sizeof head - headSize, count);
        std::memcpy(head + headSize, data, take);
        headSize += take;
        return WriteAll(fd, data, count);
    };
    // Returning here destroys `out`, which removes the unfinished file.
    if (!ReadMember(archive, name, what, Buffer(), sink, error)) return false;
    const bool program = platform::StartsAsProgram({head, headSize});
    // DropExecute needs the open descriptor, so it must run before Commit closes it.
    if ((!program && !out.DropExecute()) || !out.Commit(target)) {
        *error = what + std::strerror(errno);
        return false;
    }
    return true;
}

// After a false result out may hold part of the data and must not be given to Store.
bool ExtractionTarget::Load(ArchiveHandle archive, const std::string& name, LoadedMember* out,
                            std::string* error) {
    out->name = name;
    out->data.clear();
    if (!CheckName(name, &out->parts, error)) return false;
    std::vector<char>& data = out->data;
    return ReadMember(
        archive, name, WhatOf(name), Buffer(),
        [&data](const char* bytes, uint32_t count) {
            data.insert(data.end(), bytes, bytes + count);
            return true;
        },
        error);
}

// Takes a member that Load has accepted. All the bytes are at hand, so the file gets its mode when
// it is made and needs no later change as in Extract.
bool ExtractionTarget::Store(const LoadedMember& member, std::string* error) {
    const std::string what = WhatOf(member.name);
    const int folder = FolderOf(member.parts, member.parts.size() - 1);
    if (folder < 0) {
        *error = what + "cannot make its folder below '" + path_ + "': " + std::strerror(errno);
        return false;
    }
    const std::string& target = member.parts.back();
    const auto* head = reinterpret_cast<const uint8_t*>(member.data.data());
    TemporaryFile out(folder);
    if (!out.Create(target, platform::ModeForContents({head, member.data.size()})) ||
        !WriteAll(out.fd(), member.data.data(), member.data.size()) || !out.Commit(target)) {
        *error = what + std::strerror(errno);
        return false;
    }
    return true;
}

// ---- ExtractionQueue

ExtractionQueue::ExtractionQueue(ExtractionTarget& target)
    : target_(target), writer_([this] { Work(); }) {}

// Still writes what is queued, but failures not fetched by an earlier Finish are lost.
ExtractionQueue::~ExtractionQueue() {
    Finish();
}

// Blocks the caller while there is no room. With 30 MiB counted, a 5 MiB member waits, as 35 is
// over the limit of 32.
void ExtractionQueue::Push(size_t index, LoadedMember member) {
    std::unique_lock<std::mutex> hold(lock_);
    // Room for the member unless the queue is empty: memory stays bounded, and a member
    // larger than the bound still goes through on its own.
    changed_.wait(hold, [&] {
        return queue_.empty() || queuedBytes_ + member.data.size() <= kQueuedBytesLimit;
    });
    // The size has to be read before the next line moves the member away.
    queuedBytes_ += member.data.size();
    queue_.push_back({index, std::move(member)});
    // One condition variable serves Push, WaitIdle and Work, so all waiters are woken and each
    // tests its own condition.
    changed_.notify_all();
}

// An empty queue is not enough: the member being written has already left it, and busy_ stands for
// that one.
void ExtractionQueue::WaitIdle() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return queue_.empty() && !busy_; });
}

// No Push may follow, as the thread that would write the member has ended.
std::vector<std::pair<size_t, std::string>> ExtractionQueue::Finish() {
    {
        // The lock is held only in this block; holding it during the join would stop Work from
        // taking it, and neither side could go on.
        std::lock_guard<std::mutex> hold(lock_);
        ending_ = true;
        changed_.notify_all();
    }
    if (writer_.joinable()) writer_.join();
    std::lock_guard<std::mutex> hold(lock_);
    return std::move(failures_);
}

void ExtractionQueue::Work() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [&] { return ending_ || !queue_.empty(); });
        // After ending_ is set the loop goes on until the queue is empty, so nothing queued is
        // dropped.
        if (queue_.empty()) return;
        Item item = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        // The write runs without the lock, so that Push can add members meanwhile.
        hold.unlock();
        std::string error;
        const bool stored = target_.Store(item.member, &error);
        const size_t bytes = item.member.data.size();
        // Frees the bytes before they are taken off queuedBytes_, so a waiting Push does not get
        // room that is still in use.
        item.member.data = std::vector<char>();
        hold.lock();
        if (!stored) failures_.push_back({item.index, error});
        queuedBytes_ -= bytes;
        busy_ = false;
        changed_.notify_all();
    }
}

}  // namespace tvktool
