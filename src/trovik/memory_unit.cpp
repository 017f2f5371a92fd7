/*
 * Serves a file out of a block of memory as one unit of the I/O stack. OpenMemoryFile creates the
 * file object and passes the caller's data and size in the open request; MemoryOpen turns them
 * into a MemoryFileState kept with the file. Reads, writes and size calls fetch that state and
 * fail when there is none. The bytes are either the caller's, which are only read, or an owned
 * buffer, and Reserve makes the change from one to the other.
 */
#include <algorithm>
#include <cstring>

#include "trovik/file_object.h"
#include "trovik/io_stack.h"
#include "trovik/memory_array.h"
#include "trovik/memory_file.h"

namespace System_Trovik {
namespace {

using Zelvarn::Trovik::ByteArray;

constexpr uint64_t kInitialCapacity = 0x8000;
constexpr uint64_t kMaxMemoryFileSize = UINT32_MAX;

// Bytes of the owned buffer from `size` on hold nothing meaningful, so whoever raises `size` must
// first fill or zero them.
struct MemoryFileState : UnitState {
    const uint8_t* external = nullptr;
    ByteArray owned;
    uint64_t size = 0;

    const uint8_t* data() const { return external ? external : owned.data(); }
    // Room for `size` bytes in an owned buffer, keeping the contents.
    bool Reserve(uint64_t wanted) {
        if (wanted > kMaxMemoryFileSize) return false;
        // External bytes never count as room, however many there are, because the callers write to
        // `owned` afterwards.
        if (!external && wanted <= owned.size()) return true;
        // Doubles from 0x8000: a request for 100000 bytes goes 32768, 65536, 131072.
        uint64_t capacity = std::max<uint64_t>(owned.size(), kInitialCapacity);
        while (capacity < wanted) capacity *= 2;
        ByteArray grown;
        if (!grown.Allocate(capacity)) return false;
        // data() still gives the old bytes here, since `external` is cleared only after the copy.
        // `wanted` must not be below `size` for external data, or the copy would overrun.
        if (size) std::memcpy(grown.data(), data(), size);
        owned = std::move(grown);
        external = nullptr;
        return true;
    }
};

MemoryFileState* StateOf(const IoRequest* request) {
    return request->file->State<MemoryFileState>(kStateMemory);
}

bool MemoryOpen(const StackLayer*, IoRequest* request) {
    auto state = std::make_unique<MemoryFileState>();
    if (request->buffer) {
        state->external = static_cast<const uint8_t*>(request->buffer);
        state->size = request->value;
    } else if (!state->owned.Allocate(kInitialCapacity)) {
        return false;
    }
    request->file->entry.fileSize = state->size;
    request->file->entry.storedSize = state->size;
    request->file->position = 0;
    request->file->SetState(kStateMemory, std::move(state));
    return true;
}

bool MemoryClose(const StackLayer*, IoRequest* request) {
    request->file->ClearState(kStateMemory);
    return true;
}

bool MemoryRead(const StackLayer*, IoRequest* request) {
    MemoryFileState* state = StateOf(request);
    // A read at the very end succeeds with zero bytes; one beyond it fails. With size 100,
    // position 90 and length 20, the length comes back as 10.
    if (!state || request->position > state->size) return false;
    const uint64_t count = std::min<uint64_t>(request->length, state->size - request->position);
    if (count) std::memcpy(request->buffer, state->data() + request->position, count);
    request->length = static_cast<uint32_t>(count);
    return true;
}

bool MemoryWrite(const StackLayer*, IoRequest* request) {
    MemoryFileState* state = StateOf(request);
    if (!state) return false;
    const uint64_t end = request->position + request->length;
    // A write that ends before the old size still asks for the old size, since the first write may
    // have to copy a whole external block.
    if (end < request->position || !state->Reserve(std::max(end, state->size))) return false;
    if (request->position > state->size)
        std::memset(state->owned.data() + state->size, 0, request->position - state->size);
    std::memcpy(state->owned.data() + request->position, request->buffer, request->length);
    state->size = std::max(state->size, end);
    return true;
}

bool MemoryFlush(const StackLayer*, IoRequest*) {
    return true;
}

bool MemoryGetSize(const StackLayer*, IoRequest* request) {
    MemoryFileState* state = StateOf(request);
    if (!state) return false;
    request->value = state->size;
    return true;
}

bool MemorySetSize(const StackLayer*, IoRequest* request) {
    MemoryFileState* state = StateOf(request);
    if (!state || request->value > kMaxMemoryFileSize) return false;
    // Growth zeroes the new bytes, since a buffer that was shrunk still holds old ones. Shrinking
    // external data asks Reserve for the old size, because Reserve copies `size` bytes whatever
    // the new size is.
    if (request->value > state->size) {
        if (!state->Reserve(request->value)) return false;
        std::memset(state->owned.data() + state->size, 0, request->value - state->size);
    } else if (state->external && request->value != state->size && !state->Reserve(state->size)) {
        return false;
    }
    state->size = request->value;
    return true;
}

constexpr UnitTable kMemoryUnit = {
    kUnitMemory,
    {&MemoryOpen, &MemoryClose, &MemoryRead, &MemoryWrite, &MemoryFlush, &MemoryGetSize,
     &MemorySetSize, nullptr, nullptr, nullptr, nullptr}};

}  // namespace

const UnitTable& MemoryUnit() {
    return kMemoryUnit;
}

Zelvarn::Trovik::HQFILERecord* OpenMemoryFile(const void* data, uint64_t size, const char* name) {
    if (data && size > kMaxMemoryFileSize) return nullptr;
    FileObject* object = FileObject::Create(name, 0, 0);
    if (!object) return nullptr;
    FileRef file(object);
    IoRequest request{};
    request.buffer = const_cast<void*>(data);
    request.value = data ? size : 0;
    object->unitMask = kUnitMemory;
    if (!object->Open(IOStackManager::GetStack(kUnitMemory), &request)) return nullptr;
    auto* record = new (std::nothrow) Zelvarn::Trovik::HQFILERecord;
    if (!record) return nullptr;
    record->file = std::move(file);
    return record;
}

}  // namespace System_Trovik
