/*
 * Writes archive members, reads back their entries and builds checksums and patches for
 * comparison. MakePatch assembles its chunks from the small U32 and Chunk helpers and embeds
 * digests from Md5Text.
 */
#include "support/trovik_write_support.h"

#include <zlib.h>

#include <algorithm>

#include "core/hash/md5.h"
#include "patch/patch_chunks.h"

namespace zvtest {

using namespace Zelvarn::Trovik;

bool WriteMember(ArchiveHandle archive, const std::string& name, const std::string& data,
                 uint32_t flags, uint32_t piece) {
    HQFILERecord* file = nullptr;
    if (!QFileCreateFile(name.c_str(), archive, static_cast<uint32_t>(data.size()),
                         flags | kFileWrite, &file))
        return false;
    bool ok = true;
    // The loop advances by piece, which must not be zero. 15000 bytes in pieces of 7000 are
    // written as 7000, 7000 and 1000.
    for (size_t at = 0; ok && at < data.size(); at += piece) {
        const size_t count = std::min<size_t>(piece, data.size() - at);
        ok = QFileWriteFile(file, data.data() + at, static_cast<uint32_t>(count));
    }
    // Closing comes first in the expression, so the file is closed even after a failed write.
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
    // These are the 16 raw digest bytes, not hexadecimal text.
    return std::string(reinterpret_cast<const char*>(digest), 16);
}

uint32_t Crc32Of(const std::string& data) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

namespace {

std::string U32(uint32_t v) {
    // Bytes are in host order, which is little-endian on the usual platforms.
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

std::string Chunk(const char (&fourcc)[5], const std::string& content) {
    // The size field counts its 8-byte header, so 8 bytes of content give 16.
    return U32(Zelvarn::Patch::FourCC(fourcc)) + U32(static_cast<uint32_t>(content.size() + 8)) +
           content;
}

}  // namespace

std::string MakePatch(const std::string& source, const std::string& target) {
    std::string diff(target.size(), '\0');
    // source must be at least as long as target. Differences wrap modulo 256: 0x01 minus 0xFF is
    // stored as 0x02.
    for (size_t i = 0; i < target.size(); ++i) diff[i] = static_cast<char>(target[i] - source[i]);
    auto field = [](uint32_t v) { return U32(v) + U32(0); };
    // One control record of three 4-byte values, matching field(12): add target.size() bytes, copy
    // no extra bytes, seek by 0. The blocks are stored uncompressed.
    const std::string control = U32(static_cast<uint32_t>(target.size())) + U32(0) + U32(0);
    const std::string body = "BSDIFF40" + field(12) + field(static_cast<uint32_t>(diff.size())) +
                             field(static_cast<uint32_t>(target.size())) + control + diff;
    return Chunk("PTCH", U32(static_cast<uint32_t>(source.size())) +
                             U32(static_cast<uint32_t>(target.size()))) +
           Chunk("MD5_", Md5Text(source) + Md5Text(target)) +
           Chunk("XFRM", U32(Zelvarn::Patch::FourCC("BSDP")) + body);
}

}  // namespace zvtest
