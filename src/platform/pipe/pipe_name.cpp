/*
 * Turns a Windows pipe name into the name of a socket file and prepares the private folder for
 * such files. A name is first checked and stripped to its NAME part, then any existing program it
 * points to is replaced by its real path, and the result is hashed without regard to case. That
 * order matters, since the path step expects single backslashes and the hash must see one spelling
 * for each pipe. The folder is checked through an open descriptor, so the checks and the change of
 * rights apply to the same object.
 */
#include "platform/pipe/pipe_name.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "core/hash/fnv.h"
#include "core/string/compare.h"
#include "platform/machine/machine_root.h"
#include "platform/pipe/pipe_errors.h"

namespace platform::pipe {
namespace {

using Zelvarn::String::EqualNoCase;

constexpr std::string_view kPrefix = "\\.\\pipe\\";  // after separators are collapsed

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// The UTF-16 length of well-formed UTF-8 without control characters; false for anything else.
bool CountUtf16Units(std::string_view text, size_t* units) {
    size_t count = 0;
    for (size_t i = 0; i < text.size();) {
        auto lead = static_cast<uint8_t>(text[i]);
        if (lead < 0x20 || lead == 0x7f) return false;
        // Bytes that cannot begin a character get length 0: continuation bytes, 0xc0 and 0xc1, and
        // everything above 0xf4.
        size_t length = lead < 0x80 ? 1 : lead >= 0xc2 && lead <= 0xdf ? 2
                        : lead >= 0xe0 && lead <= 0xef              ? 3
                        : lead >= 0xf0 && lead <= 0xf4              ? 4
                                                                    : 0;
        if (length == 0 || i + length > text.size()) return false;
        // The mask keeps the lead byte's payload bits. For e4 b8 ad that is 4, then 0x138, then
        // 0x4e2d.
        uint32_t point = length == 1 ? lead : lead & (0x7f >> length);
        for (size_t k = 1; k < length; ++k) {
            auto next = static_cast<uint8_t>(text[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            point = point << 6 | (next & 0x3f);
        }
        // The smallest code point for each length, indexed by length, so that overlong forms are
        // refused: e0 80 af decodes to 0x2f, below 0x800.
        constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < kSmallest[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff))
            return false;
        // Code points from 0x10000 up take a surrogate pair in UTF-16.
        count += point >= 0x10000 ? 2 : 1;
        i += length;
    }
    *units = count;
    return true;
}

// NAME with the file it names (when it names one) replaced by its real path.
std::string Canonical(const std::string& name) {
    std::string_view rest = name;
    constexpr std::string_view kPipe = ".pipe";
    if (rest.size() <= kPipe.size() || !EqualNoCase(rest.substr(rest.size() - kPipe.size()), kPipe))
        return name;
    rest.remove_suffix(kPipe.size());
    // A last part made only of digits is taken as a port: "tmp\Agent.exe.1120" becomes
    // "tmp\Agent.exe", while "tmp\Agent.exe" stays, as "exe" is not a number.
    size_t dot = rest.rfind('.');
    if (dot != std::string_view::npos && dot + 1 < rest.size() &&
        rest.find_first_not_of("0123456789", dot + 1) == std::string_view::npos)
        rest = rest.substr(0, dot);
    std::string path = "/" + std::string(rest);
    for (char& c : path)
        if (c == '\\') c = '/';
    struct stat status;
    // Without a regular file at that path the name is used as it was given.
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return name;
    std::unique_ptr<char, decltype(&free)> real(::realpath(path.c_str(), nullptr), &free);
    if (!real || real.get()[0] != '/') return name;
    std::string result(real.get() + 1);
    for (char& c : result)
        if (c == '/') c = '\\';
    // rest is still a front part of name, so its size marks where the cut-off ending, such as
    // ".1120.pipe", begins.
    return result + name.substr(rest.size());
}

}  // namespace

uint32_t NormalizePipeName(std::string_view pipeName, std::string* name) {
    size_t units = 0;
    if (!CountUtf16Units(pipeName, &units)) return kErrorInvalidName;
    // The limit applies to the name as given, with its prefix and before repeated separators are
    // collapsed.
    if (units > kMaxPipeNameUnits) return kErrorFilenameExcedRange;
    std::string collapsed;
    collapsed.reserve(pipeName.size());
    // Going byte by byte is enough, because no byte of a multi-byte UTF-8 character equals '\' or
    // '/'.
    for (char c : pipeName) {
        if (!IsSeparator(c))
            collapsed += c;
        else if (collapsed.empty() || collapsed.back() != '\\')
            collapsed += '\\';
    }
    if (collapsed.size() <= kPrefix.size() ||
        !EqualNoCase(std::string_view(collapsed).substr(0, kPrefix.size()), kPrefix))
        return kErrorInvalidName;
    *name = collapsed.substr(kPrefix.size());
    return kErrorSuccess;
}

uint32_t PipeFileName(std::string_view pipeName, std::string* fileName) {
    std::string name;
    if (uint32_t error = NormalizePipeName(pipeName, &name)) return error;
    name = Canonical(name);
    // Sixteen digits and the closing NUL; the padding in the format keeps leading zeros, so the
    // file name has a fixed length.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(Zelvarn::Fnv1a64NoCase(name.data(), name.size())));
    *fileName = std::string(hex) + ".sock";
    return kErrorSuccess;
}

uint32_t PipeFolder(std::string* folder) {
    std::string root;
    if (!machine::MachineRoot(&root)) return kErrorPathNotFound;
    std::string path = root + "/pipes";
    // EEXIST says only that something has this name, perhaps a link or a file, so the checks below
    // run in either case.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return WinErrorFromErrno(errno);
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ELOOP || errno == ENOTDIR ? kErrorAccessDenied : WinErrorFromErrno(errno);
    struct stat status;
    bool ours = ::fstat(fd, &status) == 0 && status.st_uid == ::geteuid();
    // Rights are narrowed only after the owner check, and a failed fchmod counts as a folder that
    // is not ours.
    if (ours && (status.st_mode & 077) != 0) ours = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    if (!ours) return kErrorAccessDenied;
    *folder = std::move(path);
    return kErrorSuccess;
}

}  // namespace platform::pipe
