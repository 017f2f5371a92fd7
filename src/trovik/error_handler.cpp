/*
 * Answers the library's error hooks. In the default handler, each hook for a read, write or
 * checksum problem records an error naming the hook and the member, then declines by returning
 * false, and the item calls decline without a record. The standalone repair handler instead
 * gathers sector numbers until someone takes them.
 */
#include "trovik/error_handler.h"

#include "trovik/archive_record.h"
#include "trovik/file_object.h"
#include "trovik/trovik_error.h"

namespace Zelvarn::Trovik {

const char* TvkErrorHandler::ClassName() const {
    return "Zelvarn::Trovik::TvkErrorHandler";
}

// Shared body of the declining hooks; its constant false is their answer too. A checksum problem
// is recorded as "'Zelvarn::Trovik::TvkErrorHandler::HandleReadChecksumError' error handler
// disabled for" and the member's name.
bool TvkErrorHandler::Disabled(const char* operation, System_Trovik::FileObject* member) const {
    // Kept in a local so that the pointer from c_str() stays valid through the call below.
    const std::string text = FormatArchiveFileName(member);
    AddArchiveError(kErrorReadFailed, "'%s::%s' error handler disabled for '%s'.", ClassName(),
                    operation, text.c_str());
    return false;
}

bool TvkErrorHandler::HandleInitSectorTableError(System_Trovik::FileObject* member, void*, uint64_t,
                                                 uint32_t) {
    return Disabled("HandleInitSectorTableError", member);
}

bool TvkErrorHandler::HandleReadChecksumError(System_Trovik::FileObject* member) {
    return Disabled("HandleReadChecksumError", member);
}

bool TvkErrorHandler::CollectItem(uint32_t) {
    return false;
}

bool TvkErrorHandler::HandleReadTVKFileError(System_Trovik::FileObject* member, void*, uint64_t,
                                             uint32_t) {
    return Disabled("HandleReadTVKFileError", member);
}

bool TvkErrorHandler::HandleWriteFileError(System_Trovik::FileObject* member, const void*,
                                           uint64_t) {
    return Disabled("HandleWriteFileError", member);
}

bool TvkErrorHandler::HandleMD5BlockError(System_Trovik::FileObject* member, void*, uint64_t,
                                          uint32_t, uint32_t, uint32_t, uint8_t*) {
    return Disabled("HandleMD5BlockError", member);
}

bool TvkErrorHandler::HandleNonStreamableFileError(System_Trovik::FileObject* member, void*,
                                                   uint64_t, uint32_t) {
    return Disabled("HandleNonStreamableFileError", member);
}

bool TvkErrorHandler::TakeItems(std::vector<uint32_t>*) {
    // Leaves the caller's vector untouched, so false must be checked before reading it.
    return false;
}

const char* TvkStandaloneRepairErrorHandler::ClassName() const {
    return "Zelvarn::Trovik::TvkStandaloneRepairErrorHandler";
}

bool TvkStandaloneRepairErrorHandler::CollectItem(uint32_t sectorIndex) {
    // Keeps call order and duplicates: a sector reported twice is listed twice.
    items_.push_back(sectorIndex);
    return true;
}

bool TvkStandaloneRepairErrorHandler::TakeItems(std::vector<uint32_t>* items) {
    // The swap hands over the list without copying; whatever the caller's vector held lands in
    // items_ and is cleared, so the next collection starts empty. The pointer must not be null.
    items->swap(items_);
    items_.clear();
    return true;
}

// Gives "archive # member", or just the member's name when it has no archive. A null member yields
// a placeholder, so the hooks can record an error without one.
std::string FormatArchiveFileName(const System_Trovik::FileObject* member) {
    if (!member) return "<invalid handle>";
    std::string text;
    if (member->archive) {
        text = member->archive->name;
        text += " # ";
    }
    text += member->name();
    return text;
}

}  // namespace Zelvarn::Trovik
