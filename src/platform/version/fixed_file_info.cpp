/*
 * Builds, finds and reads the 52-byte version block. Builder and finder go through the same pair
 * of byte-wise helpers, so neither depends on the host's byte order or on how the block is
 * aligned. Reading a file checks it, loads it whole and passes the bytes to the finder.
 */
#include "platform/version/fixed_file_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/file/safe_open.h"

namespace platform::version {

namespace {

// Each byte is widened before its shift; as a plain int, a fourth byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t ReadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void WriteLe32(uint32_t value, uint8_t* p) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Programs are read whole; anything larger is not one of ours.
constexpr off_t kMaxFileSize = off_t{1} << 30;

}  // namespace

// Each pair of parts shares a field, the first in the high half: 1, 11, 6, 2421 gives ms
// 0x0001000B and ls 0x00060975.
void MakeFixedFileInfo(const uint16_t parts[4], uint8_t out[kFixedFileInfoSize]) {
    uint32_t ms = static_cast<uint32_t>(parts[0]) << 16 | parts[1];
    uint32_t ls = static_cast<uint32_t>(parts[2]) << 16 | parts[3];
    const uint32_t fields[13] = {kFixedFileInfoSignature, kFixedFileInfoStrucVersion, ms, ls, ms,
                                 ls, 0x3F, 0, 0x40004 /* VOS_NT_WINDOWS32 */, 1 /* VFT_APP */,
                                 0, 0, 0};
    for (size_t i = 0; i < 13; ++i) WriteLe32(fields[i], out + 4 * i);
}

bool FindFixedFileInfo(std::span<const uint8_t> bytes, FixedFileInfo* info) {
    if (bytes.size() < kFixedFileInfoSize) return false;
    // The size test above keeps this unsigned subtraction from wrapping. With 60 bytes, last is 8,
    // and a block starting there ends exactly at the end.
    const size_t last = bytes.size() - kFixedFileInfoSize;
    for (size_t at = 0; at <= last; ++at) {
        const uint8_t* p = bytes.data() + at;
        // 0xBD is the signature's lowest byte and so comes first in the file; testing it alone
        // skips most offsets cheaply.
        if (p[0] != 0xBD || ReadLe32(p) != kFixedFileInfoSignature) continue;
        if (ReadLe32(p + 4) != kFixedFileInfoStrucVersion) continue;
        uint32_t fields[13];
        for (size_t i = 0; i < 13; ++i) fields[i] = ReadLe32(p + 4 * i);
        std::memcpy(info, fields, sizeof fields);
        return true;
    }
    return false;
}

bool ReadFixedFileInfo(const std::string& path, FixedFileInfo* info) {
    // Programs are read from folders others may write to: no link, FIFO or device is opened.
    int fd = platform::SafeOpen(path.c_str(), O_RDONLY, 0);
    if (fd < 0) return false;
    struct stat st {};
    // The open descriptor is examined, not the path, so the checks hold for the very file that is
    // read below.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxFileSize;
    std::vector<uint8_t> bytes;
    if (ok) {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        // A read may deliver less than asked or be interrupted by a signal, so it repeats until
        // the buffer is full or nothing more comes.
        while (got < bytes.size()) {
            ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        // Drops the zero-filled tail when fewer bytes arrived than fstat promised.
        bytes.resize(got);
    }
    close(fd);
    return ok && FindFixedFileInfo(bytes, info);
}

}  // namespace platform::version
