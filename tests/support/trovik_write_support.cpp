#include "support/trovik_write_support.h"

#include <zlib.h>

#include <algorithm>

#include "core/hash/md5.h"

namespace zvtest {

using namespace Zelvarn::Trovik;

bool WriteMember(ArchiveHandle archive, const std::string& name, const std::string& data,
                 uint32_t flags, uint32_t piece) {
    HQFILERecord* file = nullptr;
    if (!QFileCreateFile(name.c_str(), archive, static_cast<uint32_t>(data.size()),
                         flags | kFileWrite, &file))
        return false;
    bool ok = true;
    for (size_t at = 0; ok && at < data.size(); at += piece) {
        const size_t count = std::min<size_t>(piece, data.size() - at);
        ok = QFileWriteFile(file, data.data() + at, static_cast<uint32_t>(count));
    }
    return QFileCloseFile(file) && ok;
}

ArchiveBlockEntry EntryOf(ArchiveHandle archive, const std::string& name) {
    ArchiveBlockEntry entry{};
    if (!QFileGetFileEntry(archive, name.c_str(), nullptr, kFileIncludeClosed, nullptr, nullptr,
                           &entry))
        entry = ArchiveBlockEntry{};
    return entry;
}

std::string Md5Text(const std::string& data) {
    uint8_t digest[16];
    Zelvarn::MD5(digest, data.data(), data.size());
    return std::string(reinterpret_cast<const char*>(digest), 16);
}

uint32_t Crc32Of(const std::string& data) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

}  // namespace zvtest
