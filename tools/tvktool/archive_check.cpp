#include "archive_check.h"

#include <zlib.h>

#include <cstring>
#include <memory>

#include "archive_session.h"
#include "core/hash/md5.h"
#include "trovik/archive_handles.h"
#include "trovik/enumerator.h"
#include "trovik/list_file.h"
#include "trovik/qfile.h"

namespace tvktool {
namespace {

using namespace Zelvarn::Trovik;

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
    std::unique_ptr<HQFILERecord, bool (*)(HQFILERecord*)> closer(file, &QFileCloseFile);
    const int64_t size = QFileGetFileSize(file);
    Zelvarn::MD5Context md5;
    Zelvarn::MD5Init(&md5);
    uLong crc = crc32(0, nullptr, 0);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kPiece]);
    uint64_t done = 0;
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

bool ListMemberNames(ArchiveHandle archive, std::vector<std::string>* names, std::string* error) {
    Enumerator* enumerator = nullptr;
    if (!QFileOpenArchiveEnumerator(archive, "", kEnumFiles | kEnumRecursive, &enumerator)) {
        *error = "cannot list the members: " + LastLibraryError();
        return false;
    }
    char name[kNameBufferSize];
    int result;
    while ((result = enumerator->Next(name, sizeof name)) == kEnumFile) names->push_back(name);
    QFileCloseArchiveEnumerator(enumerator);
    if (result != kEnumEnd) {
        *error = "cannot list the members";
        return false;
    }
    return true;
}

int VerifyArchive(ArchiveHandle archive, std::ostream& out, std::ostream& err) {
    bool complete = false;
    {
        ArchivePtr record = GetArchiveRef(archive);
        if (!record) return -1;
        complete = AcquireListFile(record.get());
        ReleaseListFile(record.get());
    }
    std::vector<std::string> names;
    std::string error;
    if (!ListMemberNames(archive, &names, &error)) {
        err << "tvktool: " << error << "\n";
        return -1;
    }
    int failed = 0;
    if (!complete) {
        err << "tvktool: the listfile does not name every member\n";
        ++failed;
    }
    // The special members are checked too; they hold the names and the digests.
    for (const char* special : {kListFileName, kAttributesName}) {
        if (QFileExists(archive, special) == 1) names.push_back(special);
    }
    for (const std::string& name : names) {
        if (!CheckMember(archive, name, &error)) {
            err << "FAILED " << name << ": " << error << "\n";
            ++failed;
        }
    }
    out << names.size() << " members checked, " << failed << " failed\n";
    return failed;
}

}  // namespace tvktool
