#include "archive_session.h"

#include "core/error/thread_error.h"
#include "trovik/archive_handles.h"
#include "trovik/qfile.h"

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
    uint32_t flags = kOpenHeaderAtStart | kOpenLoadTables;
    if (writable) flags |= kOpenWritable;
    if (!QFileOpenArchive(path.c_str(), 0, flags, &handle_)) {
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
    return false;
}

}  // namespace tvktool
