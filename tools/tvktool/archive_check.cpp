/*
 * Checks an open archive by reading its members in full and comparing them with their stored
 * digests. ListMemberNames copies the names out of the archive's record under its lock and counts
 * the hash entries that no name explains. VerifyArchive adds the special members, reports names
 * that share another's block and hands the rest to CheckMember. Findings go to one stream and the
 * summary to the other; the result is the number of failures, or -1 when the members could not be
 * listed.
 */
#include "archive_check.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "archive_session.h"
#include "core/hash/md5.h"
#include "printable.h"
#include "trovik/archive_lookup.h"
#include "trovik/archive_handles.h"
#include "trovik/list_file.h"
#include "trovik/qfile.h"

namespace tvktool {
namespace {

using namespace Zelvarn::Trovik;

// Members are read in pieces of this many bytes, so the buffer keeps its size however large the
// member is.
constexpr uint32_t kPiece = 1 << 20;

bool AllZero(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i]) return false;
    }
    return true;
}

// Reads the member whole; the reason of a failure in *error.
bool CheckMember(ArchiveHandle archive, const std::string& name, std::string* error) {
    ArchiveBlockEntry entry{};
    if (!QFileGetFileEntry(archive, name.c_str(), nullptr, 0, nullptr, nullptr, &entry)) {
        *error = "listed but not found";
        return false;
    }
    HQFILERecord* file = nullptr;
    if (!QFileOpenFile(archive, name.c_str(), 0, &file)) {
        *error = "cannot be opened: " + LastLibraryError();
        return false;
    }
    // Each return below closes the file through this deleter.
    std::unique_ptr<HQFILERecord, bool (*)(HQFILERecord*)> closer(file, &QFileCloseFile);
    const int64_t size = QFileGetFileSize(file);
    Zelvarn::MD5Context md5;
    Zelvarn::MD5Init(&md5);
    uLong crc = crc32(0, nullptr, 0);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kPiece]);
    uint64_t done = 0;
    // A read that gives no bytes before the size is reached is a failure, which also keeps the
    // loop from running forever.
    while (size >= 0 && done < static_cast<uint64_t>(size)) {
        uint32_t got = 0;
        if (!QFileReadFile(file, buffer.get(), kPiece, &got) || got == 0) {
            *error = "reading failed at " + std::to_string(done) + ": " + LastLibraryError();
            return false;
        }
        Zelvarn::MD5Update(&md5, buffer.get(), got);
        crc = crc32(crc, buffer.get(), got);
        done += got;
    }
    uint8_t digest[16];
    Zelvarn::MD5Final(&md5, digest);
    // An all-zero MD5 or a zero CRC32 counts as not recorded, so that comparison is skipped
    // instead of failing the member.
    if (!AllZero(entry.md5, 16) && std::memcmp(digest, entry.md5, 16) != 0) {
        *error = "MD5 differs from its attributes";
        return false;
    }
    if (entry.crc32 && entry.crc32 != static_cast<uint32_t>(crc)) {
        *error = "CRC32 differs from its attributes";
        return false;
    }
    return true;
}

}  // namespace

// Adds to *out without clearing it, so the caller passes a fresh MemberNames. The list file is
// acquired before the name table is read and released once the names are copied.
bool ListMemberNames(ArchiveHandle archive, MemberNames* out, std::string* error) {
    ArchivePtr record = GetArchiveRef(archive);
    if (!record) {
        *error = "cannot list the members: the archive is not open";
        return false;
    }
    AcquireListFile(record.get());
    std::vector<std::string> listed;
    std::unordered_set<uint64_t> keys;
    {
        CriticalSectionLock hold(&record->lock);
        for (const NameTableEntry& entry : record->nameTable) {
            // Special names go into the keys but not into the list, so their hash entries do not
            // count as unnamed.
            keys.insert(HashArchiveNamePair(entry.name.c_str()));
            if (entry.blockIndex != kSpecialBlockIndex) listed.push_back(entry.name);
        }
        // Bit-packed tables keep no name hashes to count against; their name table is whole.
        for (uint64_t slot = 0; slot < record->hashTable.size(); ++slot) {
            const ArchiveHashEntry& e = record->hashTable[slot];
            if (e.blockIndex >= kHashEntryDeleted) continue;
            // The key has to be packed as HashArchiveNamePair packs it: hash A in the low half, B
            // in the high half, so A = 1 and B = 2 give 0x200000001. B is widened first, since a
            // 32-bit value cannot be shifted by 32.
            if (!keys.count(uint64_t{e.nameHashA} | uint64_t{e.nameHashB} << 32)) ++out->unnamed;
        }
    }
    ReleaseListFile(record.get());
    for (std::string& name : listed) {
        std::replace(name.begin(), name.end(), '/', '\\');
        // Delete markers and names whose entries are gone are no members.
        if (QFileExists(archive, name.c_str()) == kLookupMember) out->names.push_back(name);
    }
    return true;
}

std::string UnnamedNote(size_t unnamed) {
    return std::to_string(unnamed) + (unnamed == 1 ? " entry has" : " entries have") +
           " no name in the listfile";
}

int VerifyArchive(ArchiveHandle archive, std::ostream& out, std::ostream& err) {
    MemberNames listed;
    std::string error;
    if (!ListMemberNames(archive, &listed, &error)) {
        err << "tvktool: " << error << "\n";
        return -1;
    }
    std::vector<std::string>& names = listed.names;
    int failed = 0;
    // However many entries lack a name, together they add one failure.
    if (listed.unnamed) {
        err << "tvktool: " << UnnamedNote(listed.unnamed) << "; they cannot be checked\n";
        ++failed;
    }
    // The special members are checked too; they hold the names and the digests.
    for (const char* special : {kListFileName, kAttributesName}) {
        if (QFileExists(archive, special) == 1) names.push_back(special);
    }
    std::unordered_map<uint32_t, std::string> owners;
    for (const std::string& name : names) {
        uint32_t block = 0;
        if (GetFileBlockEntry(archive, name.c_str(), nullptr, 0, nullptr, nullptr, &block, nullptr,
                              -1) == kLookupMember) {
            // The first name to reach a block owns it. With two names on block 7, the first is
            // checked and the second is reported without reading the data again.
            auto [owner, added] = owners.emplace(block, name);
            if (!added) {
                err << "FAILED " << Printable(name) << ": its entry points at the data of '"
                    << Printable(owner->second) << "'\n";
                ++failed;
                continue;
            }
        }
        if (!CheckMember(archive, name, &error)) {
            err << "FAILED " << Printable(name) << ": " << Printable(error) << "\n";
            ++failed;
        }
    }
    out << names.size() << " members checked, " << failed << " failed\n";
    return failed;
}

}  // namespace tvktool
