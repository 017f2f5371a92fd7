/*
 * Serves archive members as one unit of the I/O stack, through a table of functions that take an
 * IoRequest. Opening copies the block entry into the file object and builds a handler in it,
 * chosen by compression and write mode, and then an error handler; where the archive has data
 * MD5s, a second file object may be placed between the handler and the storage. Reads and writes
 * go through the handler's function pointers, and a failure is offered to the error handler before
 * it is reported. Closing finishes pending writes before it takes these parts down. The space
 * functions at the end must keep up with the classes that opening can choose.
 */
#include "trovik/member_unit.h"

#include <algorithm>

#include "trovik/archive_record.h"
#include "trovik/error_handler.h"
#include "trovik/io_handler.h"
#include "trovik/md5_verify_unit.h"
#include "trovik/read_write_handler.h"
#include "trovik/repair_on_demand.h"
#include "trovik/sector_read_handler.h"
#include "trovik/sector_write_handler.h"
#include "trovik/trovik_error.h"
#include "trovik/trovik_globals.h"

namespace System_Trovik {

using namespace Zelvarn::Trovik;

namespace {

// Raw access hands out the stored bytes as they are, so even a compressed member then takes the
// handler for plain data. MemberHandlerSpace asks the same question, so the flags given there and
// at opening must agree, or the space could be meant for the other family of handlers.
bool UsesSectorHandler(const ArchiveBlockEntry& entry, uint32_t fileFlags) {
    return (entry.flags & kFileCompressMask) && !(fileFlags & kFileRaw);
}

// Needs data MD5s, which are present when the chunk size is at least 1, and a setting that has not
// turned repair off.
bool RepairOnDemand(const ArchiveRecord* archive) {
    return archive->RawChunkSize() >= 1 && !GetTrovikSettings().repairDisabled;
}

// The data of a member with data MD5s goes through a verification object between its
// handler and the storage; one being written gets its MD5s computed there.
bool AddMd5Verification(FileObject* file, IOHandler* handler, bool writing) {
    ArchiveRecord* archive = file->archive.get();
    const size_t handlerSpace = std::max(sizeof(TrovikReadHandler), sizeof(IOHandler));
    const size_t errorSpace =
        std::max(sizeof(TvkErrorHandler), sizeof(TvkRepairOnDemandErrorHandler));
    FileObject* object = FileObject::Create(file->name(), handlerSpace, errorSpace);
    if (!object) return false;
    // Takes over the new object's reference at once, so each early return below releases it.
    FileRef verifier(object);
    object->entry = file->entry;
    object->blockIndex = file->blockIndex;
    object->streaming = file->streaming;
    object->archive = ArchivePtr::Share(archive);
    const bool handlerMade =
        writing ? object->EmplaceHandler<IOHandler>(object, archive->storage,
                                                    file->entry.dataPosition) != nullptr
                : object->EmplaceHandler<TrovikReadHandler>(object, archive->storage,
                                                            file->entry.dataPosition) != nullptr;
    const bool errorMade =
        RepairOnDemand(archive)
            ? object->EmplaceErrorHandler<TvkRepairOnDemandErrorHandler>() != nullptr
            : object->EmplaceErrorHandler<TvkErrorHandler>() != nullptr;
    if (!handlerMade || !errorMade) return false;
    IoRequest request{};
    request.entry = &object->entry;
    // The chunk size travels in the general value field of the request.
    request.value = archive->RawChunkSize();
    if (writing) request.flags = kRequestWriteMode;
    if (!object->Open(IOStackManager::GetStack(kUnitMd5Verify), &request)) return false;
    // The verifier's own handler already starts at dataPosition, so the member's handler counts
    // from 0 in its new storage. From here on it holds the verifier's reference.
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
    // In-place writing counts as writable by itself. Plain kFileWrite also needs an archive opened
    // for writing; otherwise the member gets a reading handler and the open still succeeds.
    const bool inPlace = fileFlags & kFileWriteMember;
    const bool writable = inPlace || ((fileFlags & kFileWrite) && (archive->flags & kOpenWritable));

    IOHandler* handler = nullptr;
    const FileRef& storage = archive->storage;
    const uint64_t base = file->entry.dataPosition;
    if (UsesSectorHandler(file->entry, fileFlags)) {
        if (inPlace)
            handler = file->EmplaceHandler<SectorInPlaceReadWriteHandler>(
                file, storage, base, archive->sectorSize, archive->compressionList);
        else if (writable)
            handler = file->EmplaceHandler<SectorReadWriteHandler>(
                file, storage, base, archive->sectorSize, archive->compressionList);
        else
            handler =
                file->EmplaceHandler<SectorReadHandler>(file, storage, base, archive->sectorSize);
    } else if (inPlace) {
        handler = file->EmplaceHandler<TrovikInPlaceReadWriteHandler>(file, storage, base);
    } else if (writable) {
        handler = file->EmplaceHandler<TrovikReadWriteHandler>(file, storage, base);
    } else {
        handler = file->EmplaceHandler<TrovikReadHandler>(file, storage, base);
    }
    if (!handler) return false;
    // A read function that was set before the open is kept; ReadData is only the default.
    if (!file->readFunction) file->readFunction = &IOHandler::ReadData;
    file->writeFunction = &IOHandler::WriteData;

    bool errorHandler;
    // Collecting damage comes first, even where repair on demand would be possible too.
    if (fileFlags & kFileCollectDamage)
        errorHandler = file->EmplaceErrorHandler<TvkStandaloneRepairErrorHandler>() != nullptr;
    else if (RepairOnDemand(archive))
        errorHandler = file->EmplaceErrorHandler<TvkRepairOnDemandErrorHandler>() != nullptr;
    else
        errorHandler = file->EmplaceErrorHandler<TvkErrorHandler>() != nullptr;
    if (!errorHandler) return false;

    // Patch members read their data through the patch unit, which checks it whole; written
    // ones still get their MD5 trailer.
    const bool patch = (file->entry.flags & kFilePatchMask) || file->entry.patch;
    // A patch member opened for reading skips the verifier, and so does any member of an archive
    // without data MD5s.
    if ((!patch || writable) && archive->RawChunkSize() > 0 &&
        !AddMd5Verification(file, handler, writable))
        return false;
    return true;
}

bool MemberClose(const StackLayer*, IoRequest* request) {
    FileObject* file = request->file;
    bool ok = true;
    // Has to come first, while the handler and the archive are still in place. A failure is
    // remembered but does not stop the rest of the cleanup, and a file without a handler has
    // nothing to finish.
    if (file->handler()) ok = file->handler()->FinishWrite();
    file->DestroyHandler();
    file->DestroyErrorHandler();
    file->sourceArchiveRef.Reset();
    // Reset stands on the left so that it runs even when finishing the write has failed. The
    // archive is released last, after the handler that works on its storage.
    ok = file->archive.Reset() && ok;
    return ok;
}

// System_Trovik::trovik_read
bool MemberRead(const StackLayer*, IoRequest* request) {
    FileObject* file = request->file;
    const uint64_t size = file->entry.fileSize;
    // A position equal to the size passes and ends as an empty read below. With a size of 10000,
    // position 10000 succeeds with length 0 and 10001 is refused.
    if (request->position > size) {
        AddArchiveError(kErrorInvalidParameter, "%s - offset:%lld out of range (0, %llu)",
                        "System_Trovik::trovik_read", static_cast<long long>(request->position),
                        static_cast<unsigned long long>(size));
        return false;
    }
    IOHandler* handler = file->handler();
    if (!handler || !file->readFunction) return false;
    file->position = request->position;
    // Cuts the request at the end of the member: 16 bytes asked for at 9990 of 10000 become 10.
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
    // The error handler gets the cut length, not the one asked for. If it succeeds, the read
    // counts as complete over that whole length.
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

// Uses the same FinishWrite as closing, but a missing handler is a failure here.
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
    // Set before CommitSize, so the handler finds the new size in the entry. Shrinking or keeping
    // the size needs no commit.
    file->entry.fileSize = request->value;
    return !grows || (file->handler() && file->handler()->CommitSize());
}

bool MemberPhysicalSpan(const StackLayer*, IoRequest* request) {
    IOHandler* handler = request->file->handler();
    return handler && handler->GetPhysicalAddressSpan(&request->position, &request->spanLength,
                                                      request->spanFlag);
}

// The functions are matched to their slots by position, so the null entries must stay to keep the
// span function in its place.
constexpr UnitTable kMemberUnit = {
    kUnitMember,
    {&MemberOpen, &MemberClose, &MemberRead, &MemberWrite, &MemberFlush, &MemberGetSize,
     &MemberSetSize, nullptr, nullptr, nullptr, &MemberPhysicalSpan}};

}  // namespace

const UnitTable& MemberUnit() {
    return kMemberUnit;
}

// The entry and flags do not tell whether the archive is writable, so the larger of the two
// writing handlers is reserved.
size_t MemberHandlerSpace(const ArchiveBlockEntry& entry, uint32_t fileFlags) {
    return UsesSectorHandler(entry, fileFlags)
               ? std::max(sizeof(SectorInPlaceReadWriteHandler), sizeof(SectorReadWriteHandler))
               : std::max(sizeof(TrovikInPlaceReadWriteHandler), sizeof(TrovikReadWriteHandler));
}

// Ignores the flags and covers the three error handlers that MemberOpen chooses from; a new one
// has to be added here too.
size_t MemberErrorHandlerSpace(uint32_t) {
    return std::max({sizeof(TvkStandaloneRepairErrorHandler), sizeof(TvkErrorHandler),
                     sizeof(TvkRepairOnDemandErrorHandler)});
}

}  // namespace System_Trovik
