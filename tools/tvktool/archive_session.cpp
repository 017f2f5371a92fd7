#include "archive_session.h"

#include <filesystem>

#include "core/error/thread_error.h"
#include "trovik/archive_handles.h"
#include "trovik/qfile.h"
#include "trovik/write_cache_backup.h"

namespace tvktool {

using namespace Zelvarn::Trovik;

std::string LastLibraryError() {
    const Zelvarn::File::ThreadError* record = Zelvarn::File::GetThreadError();
    if (!record || !record->messages || !record->messages->text) return std::string();
    return record->messages->text;
}

ArchiveSession::~ArchiveSession() {
    std::string ignored;
    Close(&ignored);
}

bool ArchiveSession::Open(const std::string& path, bool writable, std::string* error) {
    path_ = path;
    // The library takes a relative path from the program's own folder; a person means the
    // current one.
    std::error_code code;
    const std::string absolute = std::filesystem::absolute(path, code).string();
    if (code) {
        *error = "cannot open archive '" + path + "': " + code.message();
        return false;
    }
    // The library would take a folder as an archive of loose files, so that add and delete
    // would change the files in it; a person naming a folder here has mixed up the operands.
    if (std::filesystem::is_directory(absolute, code)) {
        *error = "cannot open archive '" + path + "': it is a folder";
        return false;
    }
    // Reading finds an archive behind carrier bytes too; writing wants it at the start.
    // The attributes' CRC32s and MD5s are kept, so that extract and verify can check members.
    uint32_t flags = kOpenLoadTables | kOpenKeepCrc32 | kOpenKeepMd5;
    if (writable) flags |= kOpenWritable | kOpenHeaderAtStart;
    backup_ = absolute + kWriteCacheBackupSuffix;
    const bool opened = QFileOpenArchive(absolute.c_str(), 0, flags, &handle_);
    // The open restores a backup that belongs to the archive and removes it.
    note_.clear();
    if (std::filesystem::exists(backup_, code))
        note_ = "the write-cache backup '" + path + kWriteCacheBackupSuffix +
                "' beside the archive does not match it and was left alone";
    if (!opened) {
        *error = "cannot open archive '" + path + "': " + LastLibraryError();
        handle_ = 0;
        return false;
    }
    return true;
}

void ArchiveSession::SetCodecs(const std::vector<uint16_t>& codecs) {
    ArchivePtr archive = GetArchiveRef(handle_);
    if (archive) archive->compressionList = codecs;
}

void ArchiveSession::SetCompressTables() {
    ArchivePtr archive = GetArchiveRef(handle_);
    if (archive) archive->tablesCompressed = 1;
}

bool ArchiveSession::Close(std::string* error) {
    if (!handle_) return true;
    const ArchiveHandle handle = handle_;
    handle_ = 0;
    if (QFileCloseArchive(handle)) return true;
    *error = "writing archive '" + path_ + "' failed: " + LastLibraryError();
    std::error_code code;
    if (std::filesystem::exists(backup_, code))
        *error += "; the write-cache backup '" + path_ + kWriteCacheBackupSuffix +
                  "' is kept, and the next open of the archive puts the old archive back";
    return false;
}

}  // namespace tvktool
