/*
 * Serves a member's data by adding a base offset to each position and passing the call to a
 * storage file object held by reference. The base handler covers plain data and supplies simple
 * defaults, while TrovikReadHandler refuses writes, demands complete reads and offers failed ones
 * to the file's error handler. SetStorage decides whether the base follows the file's own entry,
 * and PlaceAt and ResetBaseOffset act on that choice when the data moves.
 */
#include "trovik/io_handler.h"

#include <algorithm>

#include "trovik/error_handler.h"
#include "trovik/streaming_seam.h"
#include "trovik/trovik_error.h"

namespace System_Trovik {

using Zelvarn::Trovik::AddArchiveError;

IOHandler::IOHandler(FileObject* file, FileRef storage, uint64_t base)
    : file_(file), storage_(std::move(storage)), base_(base) {}

IOHandler::~IOHandler() = default;

bool IOHandler::ReadData(void* buffer, uint64_t position, uint32_t* length) {
    return storage_ && storage_->Read(buffer, base_ + position, length);
}

bool IOHandler::InitializeAndRead(void* buffer, uint64_t position, uint32_t* length) {
    // Set before the first read, so later calls through the file's pointer go to ReadData without
    // this step.
    file_->readFunction = &IOHandler::ReadData;
    return ReadData(buffer, position, length);
}

// Clamps the span to the file and leaves the base out. For a size of 1000, position 900 with
// length 300 gives length 100, and position 1200 becomes 1000 with length 0.
bool IOHandler::GetPhysicalAddressSpan(uint64_t* position, uint64_t* length, bool) {
    const uint64_t size = file_->entry.fileSize;
    if (*position >= size) {
        *position = size;
        *length = 0;
    } else {
        *length = std::min(*length, size - *position);
    }
    return true;
}

bool IOHandler::WriteData(const void* buffer, uint64_t position, uint32_t length) {
    return storage_ && storage_->Write(buffer, base_ + position, length);
}

bool IOHandler::FinishWrite() {
    return true;
}

uint32_t IOHandler::ClampToFile(uint32_t length, uint64_t position) {
    const uint64_t size = file_->entry.fileSize;
    // Tested first, since size - position would wrap around for a position past the end.
    if (position >= size) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(length, size - position));
}

void IOHandler::ResetBaseOffset() {
    // A base given explicitly to SetStorage stays in force; only one tied to the entry is
    // reloaded.
    if (baseFromEntry_) base_ = file_->entry.dataPosition;
}

void IOHandler::SetStorage(FileRef storage, uint64_t base, bool baseFromEntry) {
    storage_ = std::move(storage);
    base_ = base;
    baseFromEntry_ = baseFromEntry;
}

// Moves the data's start. When the base follows the entry, only base_ changes here and the file's
// entry is left alone; otherwise the storage object holds the position and is moved instead.
void IOHandler::PlaceAt(uint64_t dataPosition) {
    if (baseFromEntry_) {
        base_ = dataPosition;
        return;
    }
    FileObject* verifier = storage_.get();
    if (!verifier) return;
    // The entry has to change first, because ResetBaseOffset reads the new position from it.
    verifier->entry.dataPosition = dataPosition;
    if (verifier->handler()) verifier->handler()->ResetBaseOffset();
}

bool IOHandler::CommitSize() {
    return true;
}

void IOHandler::SetExpectedSize(uint64_t) {}

// Unlike ReadData, this fails on a short read.
bool IOHandler::ReadRaw(void* buffer, uint64_t position, uint32_t length) {
    return storage_ && storage_->ReadExact(buffer, base_ + position, length);
}

bool IOHandler::StorageIsStreamed() const {
    // Missing storage counts as not streamed, so a read that fails for that reason still reaches
    // the error handler.
    return storage_ && Zelvarn::Trovik::IsStreamedStorage(storage_->streaming);
}

bool TrovikReadHandler::ReadData(void* buffer, uint64_t position, uint32_t* length) {
    if (ReadRaw(buffer, position, *length)) return true;
    AddArchiveError(Zelvarn::Trovik::kErrorReadFailed, "%s - PerformRead error %lld %d",
                    "System_Trovik::TrovikReadHandler::ReadData", static_cast<long long>(position),
                    static_cast<int>(*length));
    // Only for storage that is not streamed. A handler that returns true must have filled the
    // buffer, as the read then succeeds with its full length; after false, the second error is
    // added.
    if (!StorageIsStreamed() && file_->errorHandler() &&
        file_->errorHandler()->HandleNonStreamableFileError(file_, buffer, position, *length))
        return true;
    if (!StorageIsStreamed())
        AddArchiveError(Zelvarn::Trovik::kErrorInvalidParameter,
                        "%s - fail to repair non-streamed file offset %lld amount %d",
                        "System_Trovik::TrovikReadHandler::ReadData",
                        static_cast<long long>(position), static_cast<int>(*length));
    return false;
}

bool TrovikReadHandler::WriteData(const void*, uint64_t, uint32_t) {
    return false;
}

uint32_t TrovikReadHandler::ClampToFile(uint32_t length, uint64_t position) {
    // Limits by the stored size, not the file size. With 400 bytes stored for a 1000-byte file,
    // 200 bytes at position 300 become 100, where the base handler would allow all 200.
    const uint64_t size = file_->entry.storedSize;
    if (position >= size) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(length, size - position));
}

bool TrovikReadHandler::ReadRaw(void* buffer, uint64_t position, uint32_t length) {
    return storage_ && storage_->ReadExact(buffer, base_ + position, length);
}

}  // namespace System_Trovik
