/*
 * Builds in memory the bytes of an archive with one empty member, then writes them to a file that
 * must not exist yet. Header, hash table and block table follow one another without gaps. Each
 * table is filled and scrambled before the header is completed, because the header's table digests
 * cover the scrambled bytes. The builder does not check its options; the writer does so first, and
 * removes the file again if writing or closing fails.
 */
#include "seed_archive.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/hash/md5.h"
#include "platform/file/safe_open.h"
#include "trovik/archive_format.h"

namespace tvktool {
namespace {

using namespace Zelvarn::Trovik;

// Must stay a power of two: the home slot is found by masking with this count less one.
constexpr uint32_t kSeedHashSlots = 4;

// Copies the value's memory as it stands, so the struct's layout is also the stored layout.
template <class T>
void Append(std::string* out, const T& value) {
    out->append(reinterpret_cast<const char*>(&value), sizeof value);
}

uint32_t HeaderSizeOf(uint16_t version) {
    switch (version) {
        case 0:
            return kHeaderSizeV0;
        case 1:
            return kHeaderSizeV1;
        default:
            return kHeaderSizeV3;
    }
}

}  // namespace

std::string BuildSeedArchive(const SeedOptions& options) {
    const uint32_t headerSize = HeaderSizeOf(options.version);
    // Both kinds of entry take 16 bytes. With a header of H bytes the hash table starts at H, the
    // block table at H + 64, and the archive ends at H + 80.
    const uint32_t hashPosition = headerSize;
    const uint32_t blockPosition = hashPosition + 16 * kSeedHashSlots;
    const uint32_t end = blockPosition + 16;

    std::string hash;
    for (uint32_t slot = 0; slot < kSeedHashSlots; ++slot)
        Append(&hash, ArchiveHashEntry{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF, 0xFF, 0, kHashEntryEmpty});
    // The listfile's entry goes into the slot its own name hashes to, overwriting the empty entry
    // there; the other three slots stay empty.
    const uint32_t home = HashArchiveName(kListFileName, kHashTableSlot) & (kSeedHashSlots - 1);
    const ArchiveHashEntry listed{HashArchiveName(kListFileName, kHashNameA),
                                  HashArchiveName(kListFileName, kHashNameB),
                                  0,
                                  0,
                                  0,
                                  0};
    std::memcpy(hash.data() + 16 * home, &listed, sizeof listed);
    ScrambleTableWords(hash.data(), hash.size(), kHashTableKey);

    // The empty listfile: no bytes, so it needs no place of its own.
    std::string block;
    Append(&block, StoredBlockEntry{headerSize, 0, 0, kFileExists});
    ScrambleTableWords(block.data(), block.size(), kBlockTableKey);

    ArchiveHeader header{};
    header.signature = kArchiveSignature;
    header.headerSize = headerSize;
    header.archiveSize32 = end;
    header.version = options.version;
    header.sectorShift = options.sectorShift;
    header.hashTablePosition = hashPosition;
    header.blockTablePosition = blockPosition;
    header.hashTableCount = kSeedHashSlots;
    header.blockTableCount = 1;
    if (options.version >= 3) {
        header.archiveSize64 = end;
        header.hashTableStoredSize = hash.size();
        header.blockTableStoredSize = block.size();
        header.rawChunkSize = options.rawChunkSize;
        Zelvarn::MD5(header.hashTableMd5, hash.data(), hash.size());
        Zelvarn::MD5(header.blockTableMd5, block.data(), block.size());
        // Comes last, since the digest covers the header's leading bytes and would not match
        // fields set after it.
        Zelvarn::MD5(header.headerMd5, &header, kHeaderHashedBytes);
    }
    // For versions 0 and 1 only the front part of the struct is stored.
    std::string bytes(reinterpret_cast<const char*>(&header), headerSize);
    return bytes + hash + block;
}

bool WriteSeedArchive(const std::string& path, const SeedOptions& options, std::string* error) {
    if (options.version != 0 && options.version != 1 && options.version != 3) {
        *error = "the format version must be 0, 1 or 3";
        return false;
    }
    if (options.sectorShift > kMaxSectorShift) {
        *error = "the sector size must be a power of two from 512 bytes to 2 GiB";
        return false;
    }
    if (options.rawChunkSize && options.version < 3) {
        *error = "MD5 chunks need format version 3";
        return false;
    }
    const std::string bytes = BuildSeedArchive(options);
    // O_EXCL makes an existing file an error, so nothing is overwritten.
    const int fd = platform::SafeOpen(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    const bool written =
        ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    // close() may change errno, so the value the write left is put aside first.
    const int saved = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        *error = std::strerror(written ? errno : saved);
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

}  // namespace tvktool
