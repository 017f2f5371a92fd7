#include "trovik/write_cache_backup.h"

#include <cstring>
#include <string>

#include "core/file/file.h"
#include "core/hash/md5.h"
#include "trovik/archive_format.h"
#include "trovik/memory_array.h"

namespace Zelvarn::Trovik {
namespace {

constexpr uint32_t kBackupReadFlags = 4097;  // read, existing
constexpr uint32_t kStorageWriteFlags = File::kOpenRead | File::kOpenWrite | File::kOpenExisting;
constexpr uint32_t kCopyChunk = 4096;

struct StreamCloser {
    File::StreamRecord* stream = nullptr;
    ~StreamCloser() {
        if (stream) File::Close(stream);
    }
};

// Reads and checks the whole backup; false when it is not a valid one.
bool LoadBackup(const char* path, WriteCacheBackupHead* head, ByteArray* bytes) {
    StreamCloser backup;
    if (!File::Open(path, kBackupReadFlags, &backup.stream)) return false;
    const uint64_t size = File::GetStreamInfo(backup.stream)->size;
    if (size < sizeof *head + 16 || size > UINT32_MAX) return false;
    if (!bytes->Allocate(size, false) ||
        !File::ReadAtAll(static_cast<uint32_t>(size), backup.stream, bytes->data(), 0))
        return false;
    std::memcpy(head, bytes->data(), sizeof *head);
    if (size != sizeof *head + uint64_t{head->headerBytes} + head->tailBytes + 16) return false;
    uint8_t digest[16];
    Zelvarn::MD5(digest, bytes->data(), size - 16);
    return std::memcmp(digest, bytes->data() + size - 16, 16) == 0;
}

bool WriteAll(File::StreamRecord* stream, const uint8_t* data, uint64_t count, uint64_t position) {
    while (count) {
        const uint32_t piece = static_cast<uint32_t>(count < kCopyChunk ? count : kCopyChunk);
        if (!File::WriteAtSimple(piece, stream, data, position)) return false;
        data += piece;
        position += piece;
        count -= piece;
    }
    return true;
}

bool CopyBack(const char* storagePath, const WriteCacheBackupHead& head, const uint8_t* bytes) {
    StreamCloser storage;
    if (!File::Open(storagePath, kStorageWriteFlags, &storage.stream)) return false;
    const uint8_t* header = bytes + sizeof head;
    const uint8_t* tail = header + head.headerBytes;
    return WriteAll(storage.stream, tail, head.tailBytes, head.tailPosition) &&
           WriteAll(storage.stream, header, head.headerBytes, head.headerPosition) &&
           File::SetSize(storage.stream, head.tailPosition + head.tailBytes) &&
           File::Flush(storage.stream);
}

}  // namespace

bool RestoreWriteCacheBackup(const char* storagePath) {
    const std::string path = std::string(storagePath) + kWriteCacheBackupSuffix;
    if (!File::IsRegularFile(path.c_str())) return true;
    WriteCacheBackupHead head{};
    ByteArray bytes;
    bool restored = true;
    if (LoadBackup(path.c_str(), &head, &bytes))
        restored = CopyBack(storagePath, head, bytes.data());
    // A failed copy back keeps the only good copy of the old header and tables.
    if (restored) {
        File::OpParams params{};
        params.opcode = File::kOpDelete;
        params.path = path.c_str();
        File::DispatchFromTop(&params);
    }
    return restored;
}

}  // namespace Zelvarn::Trovik
