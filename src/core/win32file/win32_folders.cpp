// Folders, kinds, the working folder and path texts.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/win32file/directory_tree.h"
#include "core/win32file/error_record.h"
#include "core/win32file/path_rules.h"
#include "core/win32file/win32_layer.h"
#include "platform/file/file_api.h"
#include "platform/file/win_error.h"

namespace Zelvarn::File::Win32 {

namespace {

// Folders get 0755 under the umask: never more than the owner may write.
constexpr mode_t kFolderMode = 0755;

// Copies the text with its terminator, so "/tmp" needs a textSize of 5. Callers must reject sizes
// of zero or less first, because a negative one would turn into a huge size_t here. A text that
// does not fit leaves the buffer untouched.
bool CopyOut(const char* text, OpParams* params) {
    size_t length = strlen(text);
    if (length + 1 > static_cast<size_t>(params->textSize))
        return FailOs(kErrorInvalid, platform::kErrorFilenameExcedRange);
    memcpy(params->text, text, length + 1);
    return true;
}

bool IsSeparator(char c) {
    return c == '/';
}

// One level counts as created when it is made or already there.
bool MakeLevel(const char* path) {
    if (platform::Files().MakeDirectory(path, kFolderMode) == 0 || errno == EEXIST) return true;
    return FailOs(kErrorInvalid, LastOsError());
}

// A failed status query counts as missing, even when the cause is a denied access, and whatever is
// not a folder counts as a file.
uint32_t KindOf(const char* native) {
    platform::FileStatus status;
    if (platform::Files().StatPath(native, true, &status) != 0) return kKindMissing;
    return S_ISDIR(status.mode) ? kKindFolder : kKindFile;
}

// Cuts back to the nearest existing folder, then creates each level below it.
bool CreateRecursive(std::string path) {
    while (path.size() > 1 && IsSeparator(path.back())) path.pop_back();
    const size_t root = RootLength(path.c_str());

    // 1. The existing prefix. `end` is where the prefix ends in `path`.
    size_t end = path.size();
    // For "a/b/c" with only "a" present, end goes from 5 to 3 to 1 and stops there; step 2 then
    // makes "a/b" and "a/b/c".
    for (;;) {
        std::string prefix = path.substr(0, end);
        if (end <= root && root > 0) break;  // the root itself
        uint32_t kind = KindOf(prefix.c_str());
        if (kind == kKindFolder) break;
        // A file in the way is found here, before any level is created.
        if (kind == kKindFile) return FailOs(kErrorInvalid, platform::kErrorPathNotFound);
        size_t cut = prefix.find_last_of('/');
        // The first name of a relative path has no parent in the text to test, so it is created
        // here, and end already stands behind it for step 2.
        if (cut == std::string::npos) {
            if (IsAbsolutePathText(path.c_str())) return Fail(kErrorInvalid);
            if (!MakeLevel(prefix.c_str())) return false;
            break;
        }
        // In "a//b" the cut is at 2 and the loop below moves end to 1, so the next prefix is "a"
        // rather than "a/".
        end = cut;
        while (end > 0 && IsSeparator(path[end - 1]) && end > root) --end;  // a run of '/'
    }

    // 2. One level at a time from there.
    while (end < path.size()) {
        // Separators are skipped first, then one name, so the prefix handed on ends in a name.
        size_t next = end;
        while (next < path.size() && IsSeparator(path[next])) ++next;
        while (next < path.size() && !IsSeparator(path[next])) ++next;
        // A failure stops here and leaves the levels already made in place.
        if (!MakeLevel(path.substr(0, next).c_str())) return false;
        end = next;
    }
    return true;
}

}  // namespace

bool ForEachFile(Layer*, OpParams* params) {
    if (!params->path || !params->callback) return Fail(kErrorInvalid);
    char native[kNativePathBuffer];
    if (!ToNativePath(params->path, native, kMaxNativePathLong))
        return FailOs(kErrorInvalid, platform::kErrorFilenameExcedRange);
    // One entry is reused for the whole listing and carries the caller's spelling of the path, so
    // a callback that keeps anything must copy it.
    DirectoryEntry entry{params->context, params->path, nullptr, false};
    int rc = platform::Files().ListDirectory(native, [&](const char* name, bool isFolder) {
        entry.name = name;
        entry.isFolder = isFolder;
        return params->callback(&entry);
    });
    if (rc != 0) return FailOs(kErrorInvalid, LastOsError());
    return true;
}

// Answers true even for a path that cannot be converted, which is reported as missing.
bool GetKind(Layer*, OpParams* params) {
    char native[kNativePathBuffer];
    params->value =
        ToNativePath(params->path, native, kMaxNativePathLong) ? KindOf(native) : kKindMissing;
    return true;
}

bool GetCwd(Layer*, OpParams* params) {
    if (!params->text || params->textSize <= 0) return Fail(kErrorInvalid);
    char cwd[kNativePathBuffer];
    if (platform::Files().GetWorkingDirectory(cwd, sizeof cwd) != 0)
        return FailOs(kErrorInvalid, LastOsError());
    return CopyOut(cwd, params);
}

bool SetCwd(Layer*, OpParams* params) {
    if (!params->path) return Fail(kErrorInvalid);
    char native[kNativePathBuffer];
    if (!ToNativePath(params->path, native, kMaxNativePathLong))
        return FailOs(kErrorInvalid, platform::kErrorFilenameExcedRange);
    if (platform::Files().SetWorkingDirectory(native) != 0)
        return FailOs(kErrorInvalid, LastOsError());
    return true;
}

bool GetFullPath(Layer*, OpParams* params) {
    if (!params->path || !params->text || params->textSize <= 0) return Fail(kErrorInvalid);
    char native[kNativePathBuffer];
    if (!ToNativePath(params->path, native, kMaxNativePathLong))
        return FailOs(kErrorInvalid, platform::kErrorFilenameExcedRange);
    // Stays empty for a path that starts with '/', so such a path resolves even when the working
    // folder cannot be read.
    char cwd[kNativePathBuffer] = "";
    if (native[0] != '/' && platform::Files().GetWorkingDirectory(cwd, sizeof cwd) != 0)
        return FailOs(kErrorInvalid, LastOsError());
    char full[kNativePathBuffer];
    if (!LexicalFullPath(cwd, native, full, sizeof full))
        return FailOs(kErrorInvalid, platform::kErrorFilenameExcedRange);
    return CopyOut(full, params);
}

bool GetRootLength(Layer*, OpParams* params) {
    params->value = RootLength(params->path);
    return true;
}

// The return value is the answer itself, so false means not absolute rather than an error.
bool IsAbsolutePath(Layer*, OpParams* params) {
    return IsAbsolutePathText(params->path);
}

// Succeeds for a folder that already exists, with or without recursion.
bool CreateDirectory(Layer*, OpParams* params) {
    if (!params->path) return Fail(kErrorInvalid);
    char native[kNativePathBuffer];
    if (!ToNativePath(params->path, native, kMaxNativePathLong))
        return FailOs(kErrorInvalid, platform::kErrorFilenameExcedRange);
    // The grant-access flag has no effect: folders keep the default modes.
    if (!params->recursive) return MakeLevel(native);
    return CreateRecursive(native);
}

bool RemoveDirectory(Layer*, OpParams* params) {
    if (!params->path) return Fail(kErrorInvalid);
    // The tree removal gets the path as the caller wrote it, before any conversion to the native
    // form.
    if (params->recursive) return RemoveDirectoryTree(params->path);
    char native[kNativePathBuffer];
    if (!ToNativePath(params->path, native, kMaxNativePathLong))
        return FailOs(kErrorInvalid, platform::kErrorFilenameExcedRange);
    if (platform::Files().RemoveDirectory(native) != 0) return FailOs(kErrorInvalid, LastOsError());
    return true;
}

}  // namespace Zelvarn::File::Win32
