// Volumes, attributes, times, renames and deletion; the layer's shut-down.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/win32file/error_record.h"
#include "core/win32file/native_status.h"
#include "core/win32file/path_rules.h"
#include "core/win32file/stream_registry.h"
#include "core/win32file/win32_layer.h"
#include "platform/file/file_api.h"
#include "platform/file/win_error.h"

namespace Zelvarn::File::Win32 {

namespace {

// File systems that keep holes.
constexpr uint64_t kSparseVolumes[] = {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // xfs
    0x9123683E,  // btrfs
    0x01021994,  // tmpfs
    0xF2F52010,  // f2fs
    0x2FC12FC1,  // zfs
    0xCA451A4E,  // bcachefs
};

bool NativeOr206(const char* path, char* native) {
    if (ToNativePath(path, native, kMaxNativePathLong)) return true;
    FailOs(kErrorInvalid, platform::kErrorFilenameExcedRange);
    return false;
}

// "/a/b/" gives "/a", "/a" gives "/", "a" gives "."; nothing above "/" and ".".
std::string ParentFolder(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder == "/" || folder == ".") return std::string();
    size_t cut = folder.find_last_of('/');
    if (cut == std::string::npos) return ".";
    return folder.substr(0, cut == 0 ? 1 : cut);
}

}  // namespace

bool GetFreeSpace(Layer*, OpParams* params) {
    if (!params->path || !params->path[0]) return Fail(kErrorInvalid);
    char native[kNativePathBuffer];
    if (!NativeOr206(params->path, native)) return false;
    // The folder part, as the volume query takes a folder.
    const char* last = strrchr(native, '/');
    std::string folder =
        last ? std::string(native, static_cast<size_t>(last + 1 - native)) : std::string(1, '.');
    if (folder.size() >= kPathBufferSize)
        return FailOs(kErrorInvalid, platform::kErrorFilenameExcedRange);
    // A folder that does not exist yet is on the volume of its nearest existing parent: that
    // stands for the drive root, which on Linux need not be on the same volume.
    platform::FileApi& api = platform::Files();
    for (;;) {
        uint64_t bytes = 0;
        if (api.FreeSpace(folder.c_str(), &bytes) == 0) {
            params->value = bytes;
            return true;
        }
        if (errno != ENOENT && errno != ENOTDIR) return FailOs(kErrorInvalid, LastOsError());
        folder = ParentFolder(folder);
        if (folder.empty()) return FailOs(kErrorInvalid, platform::kErrorPathNotFound);
    }
}

bool SupportsSparseFiles(Layer*, OpParams* params) {
    char native[kNativePathBuffer];
    if (!params->path) return Fail(kErrorInvalid);
    if (!NativeOr206(params->path, native)) return false;
    uint64_t type = 0;
    if (platform::Files().VolumeType(native, &type) != 0)
        return FailOs(kErrorInvalid, LastOsError());
    params->result = false;
    for (uint64_t sparse : kSparseVolumes)
        if (type == sparse) params->result = true;
    return true;
}

bool IsReadOnly(Layer*, OpParams* params) {
    char native[kNativePathBuffer];
    if (!params->path) return Fail(kErrorInvalid);
    if (!NativeOr206(params->path, native)) return false;
    platform::FileStatus status;
    if (platform::Files().StatPath(native, true, &status) != 0)
        return FailOs(kErrorInvalid, LastOsError());
    return !(status.mode & S_IWUSR);
}

bool SetInfo(Layer*, OpParams* params) {
    platform::FileApi& api = platform::Files();
    const FileInfo* info = params->info ? params->info : &params->infoStorage;
    if (params->setInfoMask & kSetWriteTime) {
        StreamRecord* stream = params->stream;
        if (!stream || stream->handle == kInvalidHandle) return Fail(kErrorInvalid);
        int64_t sec, nsec;
        UnixFromTime(info->lastWriteTime, &sec, &nsec);
        if (api.SetWriteTime(stream->handle, sec, nsec) != 0)
            return FailOs(kErrorInvalid, LastOsError());
        stream->info.lastWriteTime = info->lastWriteTime;
        params->setInfoMask &= ~uint32_t{kSetWriteTime};
    }
    if (params->setInfoMask & kSetAttributes) {
        const char* path = params->path;
        if (!path && params->stream) path = params->stream->path;
        char native[kNativePathBuffer];
        if (!path) return Fail(kErrorInvalid);
        if (!NativeOr206(path, native)) return false;
        platform::FileStatus status;
        if (api.StatPath(native, true, &status) != 0) return FailOs(kErrorInvalid, LastOsError());
        // Only read-only has a stand-in: the write bits.
        mode_t mode = status.mode & 07777;
        if (info->attributes & kAttrReadOnly)
            mode &= ~mode_t{0222};
        else
            mode |= S_IWUSR;
        if (mode != (status.mode & 07777) && api.SetMode(native, mode) != 0)
            return FailOs(kErrorInvalid, LastOsError());
        params->setInfoMask &= ~uint32_t{kSetAttributes};
    }
    return params->setInfoMask == 0;
}

bool Move(Layer* layer, OpParams* params) {
    char from[kNativePathBuffer], to[kNativePathBuffer];
    if (!params->path || !params->path2) return Fail(kErrorInvalid);
    if (!NativeOr206(params->path, from) || !NativeOr206(params->path2, to)) return false;
    // Never replaces an existing target.
    platform::FileApi& api = platform::Files();
    if (api.RenameNoReplace(from, to) == 0) return true;
    const int error = errno;
    const uint32_t osError = LastOsError();
    platform::FileStatus status;
    if (error != EXDEV || api.StatPath(from, false, &status) != 0 || !S_ISREG(status.mode))
        return FailOs(kErrorInvalid, osError);
    // Another volume: a file moves by copy and delete, as MoveFileW does; a copy whose source
    // cannot be removed is taken back, so the file is never in both places.
    OpParams copy{};
    copy.opcode = kOpCopy;
    copy.path = params->path;
    copy.path2 = params->path2;
    copy.overwrite = false;
    if (!Copy(layer, &copy)) return false;
    if (api.Unlink(from) != 0) {
        const uint32_t unlinkError = LastOsError();
        api.Unlink(to);
        return FailOs(kErrorInvalid, unlinkError);
    }
    return true;
}

bool Delete(Layer*, OpParams* params) {
    char native[kNativePathBuffer];
    if (!params->path) return Fail(kErrorInvalid);
    if (!NativeOr206(params->path, native)) return false;
    if (platform::Files().Unlink(native) != 0) return FailOs(kErrorInvalid, LastOsError());
    return true;
}

bool Unsupported(Layer*, OpParams*) {
    return Fail(kErrorUnsupported);
}

bool Shutdown(Layer* layer, OpParams* params) {
    ShutdownStreamRegistry();
    FileDispatch(layer->next.get(), params);
    return true;
}

}  // namespace Zelvarn::File::Win32
