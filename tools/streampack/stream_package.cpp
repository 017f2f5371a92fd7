/*
 * Cuts source files into numbered parts with digests woven in and writes a manifest that describes
 * them. WritePackage runs in a fixed order: names are validated, sources are opened once as a
 * trial, WriteParts handles one file after another, and the manifest is built and saved last, so
 * it appears only after its parts have been written. Failures come back as false with a message in
 * *error; parts already written by then are not rolled back.
 */
#include "stream_package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "core/hash/md5.h"
#include "platform/file/safe_open.h"

namespace streampack {

namespace {

// High nibble first, so the byte 0xA5 becomes "a5". The digest-named manifest takes its file name
// from this text too.
std::string Hex(const uint8_t digest[16]) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 15];
    }
    return text;
}

// Through the safe open: a link, FIFO or folder at the name is refused, a second name of the
// file keeps its old content.
bool Save(const std::string& path, const std::string& bytes, std::string* error) {
    std::error_code ec;
    // A failure here is not reported by itself: without the folder the open below fails and
    // supplies the message.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    const int fd = platform::SafeOpen(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // write may take fewer bytes than asked, so the loop advances by what was accepted. A return
    // of 0 counts as EIO, since errno says nothing then and the loop would otherwise spin.
    int failure = 0;
    for (size_t written = 0; written < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failure = n < 0 ? errno : EIO;
            break;
        }
        written += static_cast<size_t>(n);
    }
    // close can be the first call to report a failed write, so its result counts, but an earlier
    // error takes precedence.
    if (close(fd) != 0 && failure == 0) failure = errno;
    if (failure != 0) {
        *error = "cannot write " + path + ": " + std::strerror(failure);
        return false;
    }
    return true;
}

// The source's bytes, through the safe open: a FIFO, device or folder is refused at once
// instead of being waited on or read as empty. -1 with a message.
int OpenSource(const std::string& source, std::string* error) {
    const int fd = platform::SafeOpen(source.c_str(), O_RDONLY, 0, platform::kSafeOpenFollowLink);
    if (fd >= 0) return fd;
    // Saved at once, since the stat below may overwrite errno. stat follows links as the open
    // does, so the message describes the target.
    const int reason = errno;
    struct stat info;
    if ((reason == EACCES || reason == EISDIR) && stat(source.c_str(), &info) == 0 &&
        !S_ISREG(info.st_mode))
        *error = "cannot read " + source + ": " +
                 (S_ISDIR(info.st_mode) ? "it is a folder" : "it is not a regular file");
    else
        *error = "cannot read " + source + ": " + std::strerror(reason);
    return -1;
}

// Up to COUNT bytes, fewer only at the end of the file; -1 on a read error.
ssize_t ReadFull(int fd, char* data, size_t count) {
    // Short reads are joined until the buffer is full, so WriteParts can take a count below
    // md5Size as the end of the file.
    size_t done = 0;
    while (done < count) {
        const ssize_t n = read(fd, data + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Names become paths below the output folder and lines of the manifest.
bool IsRelativeName(const std::string& name, bool emptyAllowed) {
    if (name.empty()) return emptyAllowed;
    if (name[0] == '/') return false;
    // The cast keeps bytes from 0x80 up, as in UTF-8 names, from turning negative where char is
    // signed and being refused as control characters.
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    // Whole path components are compared: "a..b" passes, while "sub/../x" is refused even though
    // it would stay inside the folder.
    for (const auto& part : std::filesystem::path(name))
        if (part == "..") return false;
    return true;
}

}  // namespace

bool WriteParts(const std::string& source, const std::string& folder, const std::string& name,
                int32_t md5Size, int32_t splitSize, std::string* error) {
    // A whole number of chunks per part makes `taken` land exactly on splitSize, so it cannot
    // overflow even near the int32_t limit.
    if (md5Size <= 0 || splitSize <= 0 || splitSize % md5Size != 0) {
        *error = "the split size must be a positive multiple of the MD5 size";
        return false;
    }
    const int fd = OpenSource(source, error);
    if (fd < 0) return false;
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    std::vector<char> chunk(static_cast<size_t>(md5Size));
    // With md5Size 4 and splitSize 8, the ten bytes "0123456789" give part 0 with "0123", its
    // digest, "4567" and its digest (72 bytes), then part 1 with "89" and its digest (34 bytes).
    for (int part = 0;; ++part) {
        std::string stored;
        bool end = false;
        for (int32_t taken = 0; taken < splitSize; taken += md5Size) {
            const ssize_t n = ReadFull(fd, chunk.data(), chunk.size());
            if (n < 0) {
                *error = "cannot read " + source + ": " + std::strerror(errno);
                return false;
            }
            if (n == 0) {
                end = true;
                break;
            }
            uint8_t digest[16];
            Zelvarn::MD5(digest, chunk.data(), static_cast<size_t>(n));
            stored.append(chunk.data(), static_cast<size_t>(n));
            stored += Hex(digest);
            if (n < md5Size) {
                end = true;
                break;
            }
        }
        // Nothing was read for this part: the source ended exactly on a part boundary, as 8 bytes
        // do with splitSize 8. An empty source gets here with part 0 and still receives one empty
        // part file.
        if (stored.empty()) {
            if (part == 0 && !Save(folder + "/" + name + ".0", "", error)) return false;
            return true;
        }
        if (!Save(folder + "/" + name + "." + std::to_string(part), stored, error)) return false;
        if (end) return true;
    }
}

bool ManifestText(const std::vector<PackageFile>& files, const PackageOptions& options,
                  std::string* text, std::string* error) {
    std::ostringstream out;
    out << "version=2\r\n";
    for (size_t i = 0; i < options.locations.size(); ++i)
        out << "server=s" << i << "\r\n\tlocation=" << options.locations[i] << "\r\n";
    // The file items below refer to "parts" and "split" by these names, so a rename has to be made
    // in both places.
    out << "serverpath=parts\r\n\tpath=" << options.serverPath << "\r\n";
    out << "transport=split\r\n\tmd5size=" << options.md5Size
        << "\r\n\tsplitsize=" << options.splitSize << "\r\n";
    for (const PackageFile& file : files) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(file.source, ec);
        if (ec) {
            *error = "cannot read " + file.source;
            return false;
        }
        out << "file=" << file.name << "\r\n\tname=" << file.name << "\r\n\tsize=" << size
            << "\r\n\tfileversion=" << options.fileVersion << "\r\n\tpath=parts\r\n"
            << "\ttransportitem=split\r\n";
    }
    *text = out.str();
    return true;
}

bool WritePackage(const std::vector<PackageFile>& files, const std::string& out,
                  const PackageOptions& options, std::string* plainManifest,
                  std::string* digestManifest, std::string* error) {
    if (!IsRelativeName(options.serverPath, true) || !IsRelativeName(options.manifestName, false)) {
        *error = "the server path and the manifest's name must be relative, without '..' parts "
                 "or control characters: " + options.serverPath + ", " + options.manifestName;
        return false;
    }
    for (const PackageFile& file : files)
        if (!IsRelativeName(file.name, false)) {
            *error = "a file's name must be relative, without '..' parts or control characters: " +
                     file.name;
            return false;
        }
    // Every source is looked at before any part is written, so that a failed run leaves the
    // parts of a package already in `out` as they were, matching its manifest.
    for (const PackageFile& file : files) {
        const int fd = OpenSource(file.source, error);
        if (fd < 0) return false;
        close(fd);
    }
    const std::string partsFolder =
        options.serverPath.empty() ? out : out + "/" + options.serverPath;
    for (const PackageFile& file : files)
        if (!WriteParts(file.source, partsFolder, file.name, options.md5Size, options.splitSize,
                        error))
            return false;
    std::string text;
    if (!ManifestText(files, options, &text, error)) return false;
    // The digest covers exactly the bytes that are saved, so it can be recomputed from either
    // manifest file and compared with the name of the second.
    uint8_t digest[16];
    Zelvarn::MD5(digest, text.data(), text.size());
    *plainManifest = out + "/" + options.manifestName + ".mfil";
    *digestManifest = out + "/" + options.manifestName + "-" + Hex(digest) + ".mfil";
    return Save(*plainManifest, text, error) && Save(*digestManifest, text, error);
}

}  // namespace streampack
