/*
 * Lets callers read and write at any position and length on a file whose transfers must be
 * aligned. Aligned requests pass straight to the layer below; others are cut into pieces of at
 * most 1 MiB that are copied through the bounce buffer. The state made on open keeps two sizes,
 * the one callers see and the padded one below, and reads, writes and size changes all rely on it.
 * Close uses the difference to cut the padding off.
 */
#include "trovik/unbuffered_unit.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/file/file.h"
#include "trovik/file_object.h"
#include "trovik/io_stack.h"
#include "trovik/loose_file_unit.h"
#include "trovik/memory_array.h"

namespace System_Trovik {
namespace {

using Zelvarn::Trovik::ByteArray;

constexpr uint64_t kPiece = 1 << 20;
constexpr uint64_t kDefaultMask = 0xFFFF;
constexpr uint32_t kBufferedReopenFlags = 4110;

uint32_t UnknownSectorSize(const char*) {
    return 0;
}

std::atomic<SectorSizeQuery> g_query{&UnknownSectorSize};

// Unbuffered transfers need aligned buffers, lengths and positions; this unit moves
// unaligned ones through a bounce buffer.
struct UnbufferedState : UnitState {
    // One less than the alignment, which must be a power of two; a sector of 4096 bytes gives
    // 0xFFF.
    uint64_t mask = kDefaultMask;
    ByteArray storage;
    uint8_t* bounce = nullptr;  // aligned by the mask
    // The size as callers see it; physicalSize also counts the padding of aligned writes.
    uint64_t logicalSize = 0;
    uint64_t physicalSize = 0;

    // With a mask of 0xFFF, 5000 goes up to 8192 and down to 4096.
    uint64_t AlignUp(uint64_t value) const { return (value + mask) & ~mask; }
    uint64_t AlignDown(uint64_t value) const { return value & ~mask; }
    bool Aligned(const void* pointer, uint64_t length) const {
        return (reinterpret_cast<uintptr_t>(pointer) & mask) == 0 && (length & mask) == 0;
    }
};

UnbufferedState* StateOf(const IoRequest* request) {
    return request->file->State<UnbufferedState>(kStateUnbuffered);
}

// Sends a request of its own down, so the caller's request keeps its fields, and returns in done
// the length the layer below reports.
bool Transfer(const StackLayer* layer, IoRequest* base, uint32_t operation, void* buffer,
              uint64_t position, uint64_t length, uint32_t* done) {
    IoRequest request{};
    request.operation = operation;
    request.file = base->file;
    request.buffer = buffer;
    request.position = position;
    request.length = static_cast<uint32_t>(length);
    if (!CallBelow(layer, &request)) return false;
    if (done) *done = request.length;
    return true;
}

bool UnbufferedOpen(const StackLayer* layer, IoRequest* request) {
    if (!CallBelow(layer, request)) return false;
    auto state = std::make_unique<UnbufferedState>();
    const uint32_t sector = g_query.load()(request->name ? request->name : request->file->name());
    // A size that is 0 or no power of two leaves the 64 KiB default.
    if (sector && (sector & (sector - 1)) == 0) state->mask = sector - 1;
    // The last mask bytes make up for moving the start to an aligned address.
    if (!state->storage.Allocate(kPiece + state->mask + 1 + state->mask, false)) return false;
    const uintptr_t raw = reinterpret_cast<uintptr_t>(state->storage.data());
    state->bounce = reinterpret_cast<uint8_t*>((raw + state->mask) & ~uintptr_t{state->mask});
    IoRequest size{};
    size.operation = kIoGetSize;
    size.file = request->file;
    if (CallBelow(layer, &size)) state->logicalSize = state->physicalSize = size.value;
    request->file->SetState(kStateUnbuffered, std::move(state));
    return true;
}

// With the default mask, 100 bytes at 70000 are read as 65536 bytes from 65536 and copied from
// offset 4464.
bool UnbufferedRead(const StackLayer* layer, IoRequest* request) {
    UnbufferedState* state = StateOf(request);
    if (!state || (state->Aligned(request->buffer, request->length) &&
                   (request->position & state->mask) == 0))
        return CallBelow(layer, request);
    uint8_t* out = static_cast<uint8_t*>(request->buffer);
    uint64_t position = request->position;
    uint64_t remaining = request->length;
    uint32_t total = 0;
    while (remaining) {
        const uint64_t start = state->AlignDown(position);
        const uint64_t offset = position - start;
        // Offset and piece together stay within kPiece, so the rounded span fits the bounce
        // buffer.
        const uint64_t piece = std::min(remaining, kPiece - offset);
        uint32_t got = 0;
        if (!Transfer(layer, request, kIoRead, state->bounce, start, state->AlignUp(offset + piece),
                      &got))
            return false;
        // The data below ended before the wanted bytes; the loop stops and the read succeeds with
        // a shorter length.
        if (got <= offset) break;
        const uint64_t take = std::min<uint64_t>(piece, got - offset);
        std::memcpy(out, state->bounce + offset, take);
        out += take;
        position += take;
        remaining -= take;
        total += static_cast<uint32_t>(take);
        if (take < piece) break;
    }
    request->length = total;
    return true;
}

bool UnbufferedWrite(const StackLayer* layer, IoRequest* request) {
    UnbufferedState* state = StateOf(request);
    if (!state) return CallBelow(layer, request);
    // Taken first, since the layer below may change the request's length.
    const uint64_t end = request->position + request->length;
    if (!(state->Aligned(request->buffer, request->length) &&
          (request->position & state->mask) == 0)) {
        const uint8_t* in = static_cast<const uint8_t*>(request->buffer);
        uint64_t position = request->position;
        uint64_t remaining = request->length;
        while (remaining) {
            const uint64_t start = state->AlignDown(position);
            const uint64_t offset = position - start;
            const uint64_t piece = std::min(remaining, kPiece - offset);
            const uint64_t span = state->AlignUp(offset + piece);
            // Keep the bytes around the piece that the aligned transfer rewrites.
            std::memset(state->bounce, 0, span);
            // Beyond the physical end there is nothing to read, so the zeros stay as padding.
            uint32_t got = 0;
            if (start < state->physicalSize &&
                !Transfer(layer, request, kIoRead, state->bounce, start, span, &got))
                return false;
            std::memcpy(state->bounce + offset, in, piece);
            if (!Transfer(layer, request, kIoWrite, state->bounce, start, span, nullptr))
                return false;
            // With the default mask, 100 bytes written at 0 to an empty file leave a physical size
            // of 65536 and a logical size of 100.
            state->physicalSize = std::max(state->physicalSize, start + span);
            in += piece;
            position += piece;
            remaining -= piece;
        }
    } else {
        if (!CallBelow(layer, request)) return false;
        state->physicalSize = std::max(state->physicalSize, end);
    }
    state->logicalSize = std::max(state->logicalSize, end);
    return true;
}

bool UnbufferedGetSize(const StackLayer* layer, IoRequest* request) {
    UnbufferedState* state = StateOf(request);
    if (!state) return CallBelow(layer, request);
    request->value = state->logicalSize;
    return true;
}

bool UnbufferedSetSize(const StackLayer* layer, IoRequest* request) {
    UnbufferedState* state = StateOf(request);
    if (!state) return CallBelow(layer, request);
    if (request->value >= (uint64_t{1} << 32)) return false;
    const uint64_t logical = request->value;
    // The layer below sees the rounded size; the caller's value is put back whatever the result,
    // and the state changes only on success.
    request->value = state->AlignUp(logical);
    const bool ok = CallBelow(layer, request);
    request->value = logical;
    if (!ok) return false;
    state->logicalSize = logical;
    state->physicalSize = state->AlignUp(logical);
    return true;
}

bool UnbufferedClose(const StackLayer* layer, IoRequest* request) {
    UnbufferedState* state = StateOf(request);
    const bool hadState = state != nullptr;
    // Copied before the close below and ClearState, which may end the states they come from.
    const uint64_t logical = state ? state->logicalSize : 0;
    const uint64_t physical = state ? state->physicalSize : 0;
    LooseFileState* loose = request->file->State<LooseFileState>(kStateLooseFile);
    const std::string path = loose ? loose->path : std::string();
    bool ok = CallBelow(layer, request);
    request->file->ClearState(kStateUnbuffered);
    // The aligned transfers leave the file longer than what was written: cut it back
    // through a buffered open.
    if (hadState && logical < physical && !path.empty()) {
        Zelvarn::File::StreamRecord* stream = nullptr;
        // The result of the earlier close is tested last, so the file is cut back even after that
        // close failed.
        ok = Zelvarn::File::Open(path.c_str(), kBufferedReopenFlags, &stream) &&
             Zelvarn::File::SetSize(stream, logical) && ok;
        if (stream) Zelvarn::File::Close(stream);
    }
    return ok;
}

constexpr UnitTable kUnbufferedUnit = {
    kUnitUnbuffered,
    {&UnbufferedOpen, &UnbufferedClose, &UnbufferedRead, &UnbufferedWrite, nullptr,
     &UnbufferedGetSize, &UnbufferedSetSize}};

}  // namespace

// Null brings back the default, so UnbufferedOpen can call the stored query without a check.
void SetSectorSizeQuery(SectorSizeQuery query) {
    g_query.store(query ? query : &UnknownSectorSize);
}

const UnitTable& UnbufferedUnit() {
    return kUnbufferedUnit;
}

}  // namespace System_Trovik
