#include "trovik/member_unit.h"

#include <algorithm>

#include "trovik/archive_record.h"
#include "trovik/error_handler.h"
#include "trovik/io_handler.h"
#include "trovik/md5_verify_unit.h"
#include "trovik/sector_read_handler.h"
#include "trovik/trovik_error.h"

namespace System_Trovik {

using namespace Zelvarn::Trovik;

namespace {

bool UsesSectorHandler(const ArchiveBlockEntry& entry, uint32_t fileFlags) {
    return (entry.flags & kFileCompressMask) && !(fileFlags & kFileRaw);
}

// The data of a member with data MD5s is read through a verification object between its
// handler and the storage.
bool AddMd5Verification(FileObject* file, IOHandler* handler) {
    ArchiveRecord* archive = file->archive.get();
    FileObject* object =
        FileObject::Create(file->name(), sizeof(TrovikReadHandler), sizeof(TvkErrorHandler));
    if (!object) return false;
    FileRef verifier(object);
    object->entry = file->entry;
    object->blockIndex = file->blockIndex;
    object->streaming = file->streaming;
    object->archive = ArchivePtr::Share(archive);
    if (!object->EmplaceHandler<TrovikReadHandler>(object, archive->storage,
                                                   file->entry.dataPosition) ||
        !object->EmplaceErrorHandler<TvkErrorHandler>())
        return false;
    IoRequest request{};
    request.entry = &object->entry;
    request.value = archive->RawChunkSize();
    if (!object->Open(IOStackManager::GetStack(kUnitMd5Verify), &request)) return false;
    handler->SetStorage(std::move(verifier), 0, false);
    return true;
}

bool MemberOpen(const StackLayer*, IoRequest* request) {
    FileObject* file = request->file;
    ArchiveRecord* archive = file->archive.get();
    if (!archive || !archive->HasStorage() || !request->entry) return false;
    file->entry = *request->entry;
    file->blockIndex = request->blockIndex;
    file->position = 0;
    file->streaming = archive->storage->streaming;
    const uint32_t fileFlags = request->flags;

    // Writable handlers come with archive writing; a read-only member never writes.
    if ((fileFlags & kFileWriteMember) ||
        ((fileFlags & kFileWrite) && (archive->flags & kOpenWritable)))
        return false;

    IOHandler* handler = nullptr;
    if (UsesSectorHandler(file->entry, fileFlags))
        handler = file->EmplaceHandler<SectorReadHandler>(
            file, archive->storage, file->entry.dataPosition, archive->sectorSize);
    else
        handler = file->EmplaceHandler<TrovikReadHandler>(file, archive->storage,
                                                          file->entry.dataPosition);
    if (!handler) return false;
    if (!file->readFunction) file->readFunction = &IOHandler::ReadData;
    file->writeFunction = &IOHandler::WriteData;

    const bool collector = fileFlags & kFileCollectDamage;
    const bool errorHandler =
        collector ? file->EmplaceErrorHandler<TvkStandaloneRepairErrorHandler>() != nullptr
                  : file->EmplaceErrorHandler<TvkErrorHandler>() != nullptr;
    if (!errorHandler) return false;

    const bool patch = (file->entry.flags & kFilePatchMask) || file->entry.patch;
    if (!patch && archive->RawChunkSize() > 0 && !AddMd5Verification(file, handler)) return false;
    return true;
}

bool MemberClose(const StackLayer*, IoRequest* request) {
    FileObject* file = request->file;
    bool ok = true;
    if (file->handler()) ok = file->handler()->FinishWrite();
    file->DestroyHandler();
    file->DestroyErrorHandler();
    file->sourceArchiveRef.Reset();
    ok = file->archive.Reset() && ok;
    return ok;
}

// System_Trovik::trovik_read
bool MemberRead(const StackLayer*, IoRequest* request) {
    FileObject* file = request->file;
    const uint64_t size = file->entry.fileSize;
    if (request->position > size) {
        AddArchiveError(kErrorInvalidParameter, "%s - offset:%lld out of range (0, %llu)",
                        "System_Trovik::trovik_read", static_cast<long long>(request->position),
                        static_cast<unsigned long long>(size));
        return false;
    }
    IOHandler* handler = file->handler();
    if (!handler || !file->readFunction) return false;
    file->position = request->position;
    const uint32_t length = handler->ClampToFile(request->length, request->position);
    if (length == 0) {
        request->length = 0;
        return true;
    }
    uint32_t done = length;
    if ((handler->*file->readFunction)(request->buffer, request->position, &done)) {
        file->position += done;
        request->length = done;
        return true;
    }
    if (file->errorHandler() && file->errorHandler()->HandleReadTVKFileError(
                                    file, request->buffer, request->position, length)) {
        file->position += length;
        request->length = length;
        return true;
    }
    AddArchiveError(kErrorInvalidParameter, "%s - fail to repair offset %lld amount %d",
                    "System_Trovik::trovik_read", static_cast<long long>(request->position),
                    static_cast<int>(length));
    return false;
}

bool MemberWrite(const StackLayer*, IoRequest* request) {
    FileObject* file = request->file;
    IOHandler* handler = file->handler();
    if (!handler || !file->writeFunction) return false;
    if ((handler->*file->writeFunction)(request->buffer, request->position, request->length)) {
        file->position = request->position + request->length;
        return true;
    }
    return file->errorHandler() &&
           file->errorHandler()->HandleWriteFileError(file, request->buffer, request->position);
}

bool MemberFlush(const StackLayer*, IoRequest* request) {
    IOHandler* handler = request->file->handler();
    return handler && handler->FinishWrite();
}

bool MemberGetSize(const StackLayer*, IoRequest* request) {
    request->value = request->file->entry.fileSize;
    return true;
}

bool MemberSetSize(const StackLayer*, IoRequest* request) {
    FileObject* file = request->file;
    const bool grows = request->value > file->entry.fileSize;
    file->entry.fileSize = request->value;
    return !grows || (file->handler() && file->handler()->CommitSize());
}

bool MemberPhysicalSpan(const StackLayer*, IoRequest* request) {
    IOHandler* handler = request->file->handler();
    return handler && handler->GetPhysicalAddressSpan(&request->position, &request->spanLength,
                                                      request->spanFlag);
}

constexpr UnitTable kMemberUnit = {
    kUnitMember,
    {&MemberOpen, &MemberClose, &MemberRead, &MemberWrite, &MemberFlush, &MemberGetSize,
     &MemberSetSize, nullptr, nullptr, nullptr, &MemberPhysicalSpan}};

}  // namespace

const UnitTable& MemberUnit() {
    return kMemberUnit;
}

size_t MemberHandlerSpace(const ArchiveBlockEntry& entry, uint32_t fileFlags) {
    return UsesSectorHandler(entry, fileFlags) ? sizeof(SectorReadHandler)
                                               : sizeof(TrovikReadHandler);
}

size_t MemberErrorHandlerSpace(uint32_t fileFlags) {
    return (fileFlags & kFileCollectDamage) ? sizeof(TvkStandaloneRepairErrorHandler)
                                            : sizeof(TvkErrorHandler);
}

}  // namespace System_Trovik
