/*
 * Builds, opens and destroys counted file objects, and turns each file operation into an IoRequest
 * dispatched through the object's layer stack. Open has to come before the other operations,
 * because they dispatch through the stack it stores. What the layers write back into the request
 * becomes the operation's result. The last Release sends a close through the same stack, then
 * destroys the object and frees its single block.
 */
#include "trovik/file_object.h"

#include <cstring>

#include "core/memory/memory.h"
#include "trovik/error_handler.h"
#include "trovik/io_handler.h"

namespace System_Trovik {
namespace {

constexpr size_t kAlign = alignof(std::max_align_t);

// Rounds up to a multiple of kAlign. With an alignment of 16, 1 gives 16, 16 stays 16, 17 gives
// 32, and 0 stays 0.
constexpr size_t AlignUp(size_t size) {
    return (size + kAlign - 1) / kAlign * kAlign;
}

}  // namespace

// The block holds the object, the handler space, the error handler space and the name, in that
// order. With an alignment of 16, spaces of 100 and 40 and an 8-character name take 112 + 48 + 9
// bytes after the object. A null name is stored as an empty string.
FileObject* FileObject::Create(const char* name, size_t handlerSpace, size_t errorHandlerSpace) {
    const size_t nameLength = name ? std::strlen(name) : 0;
    const size_t objectBytes = AlignUp(sizeof(FileObject));
    // The rounded sizes also go to the constructor, so the emplace checks compare against the
    // space really reserved.
    handlerSpace = AlignUp(handlerSpace);
    errorHandlerSpace = AlignUp(errorHandlerSpace);
    const size_t total = objectBytes + handlerSpace + errorHandlerSpace + nameLength + 1;
    void* block = Zelvarn::Memory::Allocate(total, 0, nullptr, "Trovik::FileObject");
    if (!block) return nullptr;
    char* bytes = static_cast<char*>(block);
    char* handlerStorage = bytes + objectBytes;
    char* errorStorage = handlerStorage + handlerSpace;
    char* nameCopy = errorStorage + errorHandlerSpace;
    if (nameLength) std::memcpy(nameCopy, name, nameLength);
    nameCopy[nameLength] = '\0';
    return new (block)
        FileObject(nameCopy, handlerStorage, handlerSpace, errorStorage, errorHandlerSpace);
}

FileObject::FileObject(char* name, void* handlerStorage, size_t handlerSpace,
                       void* errorHandlerStorage, size_t errorHandlerSpace)
    : name_(name),
      handlerStorage_(handlerStorage),
      handlerSpace_(handlerSpace),
      errorHandlerStorage_(errorHandlerStorage),
      errorHandlerSpace_(errorHandlerSpace) {}

FileObject::~FileObject() {
    // The handlers live inside the object's own block, so their destructors are called directly
    // and nothing is deleted. The unit states are still alive here, as members go after this body.
    DestroyHandler();
    DestroyErrorHandler();
}

void FileObject::DestroyHandler() {
    if (handler_) {
        handler_->~IOHandler();
        handler_ = nullptr;
    }
    // These point to member functions meant for the handler just destroyed, so they must not
    // outlive it.
    readFunction = nullptr;
    writeFunction = nullptr;
}

void FileObject::DestroyErrorHandler() {
    if (errorHandler_) {
        errorHandler_->~TvkErrorHandler();
        errorHandler_ = nullptr;
    }
}

bool FileObject::Release(FileObject* file) {
    if (!file) return true;
    // fetch_sub returns the count before the drop, so 1 marks the last reference. The
    // acquire-release order makes other threads' earlier writes visible before destruction.
    if (file->references_.fetch_sub(1, std::memory_order_acq_rel) != 1) return true;
    bool result = true;
    // An object whose open failed gets no close. The close runs before the destructor because the
    // layers still need the handlers and unit states.
    if (file->opened_ && file->stack_) {
        IoRequest request{};
        request.operation = kIoClose;
        request.file = file;
        result = DispatchFrom(file->stack_, &request);
    }
    file->~FileObject();
    Zelvarn::Memory::Free(file);
    return result;
}

bool FileObject::Open(const StackLayer* stack, IoRequest* request) {
    stack_ = stack;
    if (!stack_) return false;
    request->operation = kIoOpen;
    request->file = this;
    opened_ = DispatchFrom(stack_, request);
    return opened_;
}

bool FileObject::Read(void* buffer, uint64_t position, uint32_t* length) {
    IoRequest request{};
    request.operation = kIoRead;
    request.file = this;
    request.buffer = buffer;
    request.position = position;
    request.length = *length;
    const bool ok = DispatchFrom(stack_, &request);
    *length = ok ? request.length : 0;
    return ok;
}

bool FileObject::ReadExact(void* buffer, uint64_t position, uint32_t length) {
    uint32_t done = length;
    // A short read counts as failure: asking for 100 bytes and getting 60 returns false.
    return Read(buffer, position, &done) && done == length;
}

bool FileObject::Write(const void* buffer, uint64_t position, uint32_t length) {
    IoRequest request{};
    request.operation = kIoWrite;
    request.file = this;
    request.buffer = const_cast<void*>(buffer);
    request.position = position;
    request.length = length;
    return DispatchFrom(stack_, &request);
}

bool FileObject::Flush() {
    IoRequest request{};
    request.operation = kIoFlush;
    request.file = this;
    return DispatchFrom(stack_, &request);
}

int64_t FileObject::GetSize() {
    IoRequest request{};
    request.operation = kIoGetSize;
    request.file = this;
    // -1 keeps a failure apart from an empty file, whose size is 0.
    if (!DispatchFrom(stack_, &request)) return -1;
    return static_cast<int64_t>(request.value);
}

bool FileObject::SetSize(uint64_t size) {
    IoRequest request{};
    request.operation = kIoSetSize;
    request.file = this;
    request.value = size;
    return DispatchFrom(stack_, &request);
}

bool FileObject::Seek(uint64_t position) {
    IoRequest request{};
    request.operation = kIoSeek;
    request.file = this;
    request.position = position;
    return DispatchFrom(stack_, &request);
}

bool FileObject::Reopen() {
    IoRequest request{};
    request.operation = kIoReopen;
    request.file = this;
    return DispatchFrom(stack_, &request);
}

bool FileObject::GetPhysicalSpan(uint64_t* position, uint64_t* length, bool checkLocality) {
    IoRequest request{};
    request.operation = kIoPhysicalSpan;
    request.file = this;
    request.position = *position;
    request.spanLength = *length;
    request.spanFlag = checkLocality;
    // On failure the caller's position and length stay as they were.
    if (!DispatchFrom(stack_, &request)) return false;
    *position = request.position;
    *length = request.spanLength;
    return true;
}

}  // namespace System_Trovik
