#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "core/win32file/file_types.h"
#include "trovik/archive_format.h"
#include "trovik/archive_ptr.h"
#include "trovik/io_stack.h"

namespace Zelvarn::Trovik {
class TvkErrorHandler;
}

namespace System_Trovik {

class IOHandler;

// Per-unit state kept in a file object; each unit frees its own at close.
struct UnitState {
    virtual ~UnitState() = default;
};

enum UnitStateSlot : uint32_t {
    kStateMemory,
    kStateUnbuffered,
    kStateBlockCache,
    kStateWriteCheck,
    kStatePatch,
    kStatePatchHeader,
    kStateMd5Verify,
    kStateHash,
    kStateLock,
    kStateLooseFile,
    kStateCount
};

inline constexpr uint32_t kNoBlockIndex = 0xFFFFFFFF;

// An open member, loose file or archive storage. One allocation holds the object, its name,
// its handler and its error handler. Reference counted: the last release runs the stack's
// close and frees the object.
class FileObject {
  public:
    using ReadFunction = bool (IOHandler::*)(void* buffer, uint64_t position, uint32_t* length);
    using WriteFunction = bool (IOHandler::*)(const void* buffer, uint64_t position,
                                              uint32_t length);

    // Null when memory runs out. The new object holds no reference yet.
    static FileObject* Create(const char* name, size_t handlerSpace, size_t errorHandlerSpace);

    FileObject(const FileObject&) = delete;
    FileObject& operator=(const FileObject&) = delete;

    void AddRef() { references_.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference. The last one runs the stack's close (when the object was opened)
    // and frees it; the result is the close's, true while other references remain.
    static bool Release(FileObject* file);
    int32_t ReferenceCount() const { return references_.load(std::memory_order_relaxed); }

    // Sets the stack and runs its open; on success the object counts as opened, so its
    // last release closes it.
    bool Open(const StackLayer* stack, IoRequest* request);
    bool Read(void* buffer, uint64_t position, uint32_t* length);
    // Reads exactly length bytes.
    bool ReadExact(void* buffer, uint64_t position, uint32_t length);
    bool Write(const void* buffer, uint64_t position, uint32_t length);
    bool Flush();
    // -1 on failure.
    int64_t GetSize();
    bool SetSize(uint64_t size);
    bool Seek(uint64_t position);
    bool Reopen();
    bool GetPhysicalSpan(uint64_t* position, uint64_t* length, bool checkLocality);

    // Constructs the handler in the space reserved for it; null when it does not fit.
    template <class T, class... Args>
    T* EmplaceHandler(Args&&... args) {
        DestroyHandler();
        if (sizeof(T) > handlerSpace_) return nullptr;
        T* handler = new (handlerStorage_) T(std::forward<Args>(args)...);
        handler_ = handler;
        return handler;
    }
    template <class T, class... Args>
    T* EmplaceErrorHandler(Args&&... args) {
        DestroyErrorHandler();
        if (sizeof(T) > errorHandlerSpace_) return nullptr;
        T* handler = new (errorHandlerStorage_) T(std::forward<Args>(args)...);
        errorHandler_ = handler;
        return handler;
    }
    void DestroyHandler();
    void DestroyErrorHandler();

    IOHandler* handler() const { return handler_; }
    Zelvarn::Trovik::TvkErrorHandler* errorHandler() const { return errorHandler_; }
    const char* name() const { return name_; }
    const StackLayer* stack() const { return stack_; }
    // The patch header unit moves a file to the stack that holds the patch unit.
    void SetStack(const StackLayer* stack) { stack_ = stack; }

    template <class T>
    T* State(UnitStateSlot slot) const {
        return static_cast<T*>(states_[slot].get());
    }
    void SetState(UnitStateSlot slot, std::unique_ptr<UnitState> state) {
        states_[slot] = std::move(state);
    }
    void ClearState(UnitStateSlot slot) { states_[slot].reset(); }

    // The member's block entry and index, and the position.
    Zelvarn::Trovik::ArchiveBlockEntry entry{};
    uint32_t blockIndex = kNoBlockIndex;
    uint64_t position = 0;
    // The streaming record of the underlying storage, for locality queries.
    Zelvarn::File::StreamRecord* streaming = nullptr;
    // Entry points the member unit calls for data.
    ReadFunction readFunction = nullptr;
    WriteFunction writeFunction = nullptr;
    // The holding archive, and the archive that supplied a patched member's data (0 when
    // it is the holder).
    Zelvarn::Trovik::ArchivePtr archive;
    Zelvarn::Trovik::ArchiveHandle sourceArchive = 0;
    Zelvarn::Trovik::ArchivePtr sourceArchiveRef;
    // File flags given at open, and the unit mask the stack was built from.
    uint32_t openFlags = 0;
    uint32_t unitMask = 0;
    // Added to every position by the base-offset unit.
    uint64_t baseOffset = 0;
    uint8_t repaired = 0;
    uint8_t patchChainComplete = 1;

  private:
    FileObject(char* name, void* handlerStorage, size_t handlerSpace, void* errorHandlerStorage,
               size_t errorHandlerSpace);
    ~FileObject();

    std::atomic<int32_t> references_{0};
    const StackLayer* stack_ = nullptr;
    bool opened_ = false;
    char* name_;
    void* handlerStorage_;
    size_t handlerSpace_;
    void* errorHandlerStorage_;
    size_t errorHandlerSpace_;
    IOHandler* handler_ = nullptr;
    Zelvarn::Trovik::TvkErrorHandler* errorHandler_ = nullptr;
    std::unique_ptr<UnitState> states_[kStateCount];
};

// A counted reference to a file object.
class FileRef {
  public:
    FileRef() = default;
    explicit FileRef(FileObject* file) : file_(file) {
        if (file_) file_->AddRef();
    }
    FileRef(const FileRef& other) : FileRef(other.file_) {}
    FileRef(FileRef&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
    FileRef& operator=(FileRef other) noexcept {
        std::swap(file_, other.file_);
        return *this;
    }
    ~FileRef() { Reset(); }

    // Drops the reference; the release's result.
    bool Reset() {
        FileObject* file = std::exchange(file_, nullptr);
        return file ? FileObject::Release(file) : true;
    }

    FileObject* get() const { return file_; }
    FileObject* operator->() const { return file_; }
    explicit operator bool() const { return file_ != nullptr; }

  private:
    FileObject* file_ = nullptr;
};

}  // namespace System_Trovik

namespace Zelvarn::Trovik {

// The handle of an open member or loose file: one reference to its file object.
struct HQFILERecord {
    System_Trovik::FileRef file;
};

}  // namespace Zelvarn::Trovik
