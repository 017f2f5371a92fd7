/*
 * Checks writes to a storage file by reading them back through the layer below. Opening attaches a
 * state to the file once the layer below has opened it, and closing drops that state before
 * passing the close down. A write goes down first, then comes back piece by piece into one aligned
 * buffer, and succeeds only if every piece matches. The known file size, kept current by writes
 * and size changes, decides whether a write may end in a partial chunk.
 */
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "trovik/file_object.h"
#include "trovik/io_stack.h"
#include "trovik/memory_array.h"

// The write check under the block cache reads every written 1 MiB chunk back and compares
// checksums.
namespace System_Trovik {
namespace {

using Zelvarn::Trovik::ByteArray;

constexpr uint64_t kCheckChunk = 1 << 20;
constexpr uint64_t kReadBackAlignment = 4096;

struct WriteCheckState : UnitState {
    uint64_t start = 0;
    uint64_t logicalSize = 0;
    std::vector<bool> pending;  // chunks written and not yet checked
    ByteArray readBack;
    uint8_t* aligned = nullptr;
};

WriteCheckState* CheckOf(const IoRequest* request) {
    return request->file->State<WriteCheckState>(kStateWriteCheck);
}

// The seed is 0, not the 1 zlib uses as its initial value. That is enough here because both sides
// of the comparison are computed by this function.
uint32_t Checksum(const uint8_t* bytes, uint64_t length) {
    return static_cast<uint32_t>(adler32(0, bytes, static_cast<uInt>(length)));
}

bool CheckOpen(const StackLayer* layer, IoRequest* request) {
    if (!CallBelow(layer, request)) return false;
    auto state = std::make_unique<WriteCheckState>();
    // The extra 4096 bytes leave room for a whole chunk after the start is rounded up. An address
    // ending in 0x1234 moves to 0x2000.
    if (!state->readBack.Allocate(kCheckChunk + kReadBackAlignment, false)) return false;
    const uintptr_t raw = reinterpret_cast<uintptr_t>(state->readBack.data());
    state->aligned =
        reinterpret_cast<uint8_t*>((raw + kReadBackAlignment - 1) & ~(kReadBackAlignment - 1));
    IoRequest size{};
    size.operation = kIoGetSize;
    size.file = request->file;
    // If the size cannot be read it stays 0, so every write counts as reaching the end and may
    // have a partial last chunk.
    if (CallBelow(layer, &size)) state->logicalSize = size.value;
    request->file->SetState(kStateWriteCheck, std::move(state));
    return true;
}

bool CheckClose(const StackLayer* layer, IoRequest* request) {
    request->file->ClearState(kStateWriteCheck);
    return CallBelow(layer, request);
}

bool CheckWrite(const StackLayer* layer, IoRequest* request) {
    WriteCheckState* state = CheckOf(request);
    if (!state) return CallBelow(layer, request);
    const uint64_t position = request->position;
    const uint64_t length = request->length;
    const uint64_t end = position + length;
    // Writes must start on a chunk boundary counted from start.
    if (position < state->start || (position - state->start) % kCheckChunk != 0) return false;
    const bool reachesEnd = end >= state->logicalSize;
    // With 3 MiB known, 1.5 MiB at 0 is refused, but 1.5 MiB at 2 MiB is accepted because it ends
    // past the known size.
    if (!reachesEnd && length % kCheckChunk != 0) return false;
    const uint64_t first = (position - state->start) / kCheckChunk;
    const uint64_t chunks = (length + kCheckChunk - 1) / kCheckChunk;
    if (state->pending.size() < first + chunks) state->pending.resize(first + chunks, false);
    for (uint64_t i = 0; i < chunks; ++i) state->pending[first + i] = true;
    if (!CallBelow(layer, request)) return false;
    state->logicalSize = std::max(state->logicalSize, end);
    const uint8_t* in = static_cast<const uint8_t*>(request->buffer);
    for (uint64_t i = 0; i < chunks; ++i) {
        const uint64_t offset = i * kCheckChunk;
        const uint64_t piece = std::min(kCheckChunk, length - offset);
        IoRequest read{};
        read.operation = kIoRead;
        read.file = request->file;
        read.buffer = state->aligned;
        read.position = position + offset;
        read.length = static_cast<uint32_t>(piece);
        // A short read fails as well, since the buffer would still hold bytes of an earlier piece.
        if (!CallBelow(layer, &read) || read.length != piece ||
            Checksum(in + offset, piece) != Checksum(state->aligned, piece))
            return false;
        state->pending[first + i] = false;
    }
    return true;
}

bool CheckGetSize(const StackLayer* layer, IoRequest* request) {
    return CallBelow(layer, request);
}

bool CheckSetSize(const StackLayer* layer, IoRequest* request) {
    WriteCheckState* state = CheckOf(request);
    if (!CallBelow(layer, request)) return false;
    if (state) {
        state->logicalSize = request->value;
        // Rounded up, so a cut to 2.5 MiB from start keeps three flags, the last for the partial
        // chunk.
        const uint64_t chunks =
            request->value > state->start
                ? (request->value - state->start + kCheckChunk - 1) / kCheckChunk
                : 0;
        if (state->pending.size() > chunks) state->pending.resize(chunks);
    }
    return true;
}

bool CheckFlush(const StackLayer* layer, IoRequest* request) {
    return CallBelow(layer, request);
}

constexpr UnitTable kWriteCheckUnit = {
    kUnitWriteCheck,
    {&CheckOpen, &CheckClose, nullptr, &CheckWrite, &CheckFlush, &CheckGetSize, &CheckSetSize}};

}  // namespace

const UnitTable& WriteCheckUnit() {
    return kWriteCheckUnit;
}

}  // namespace System_Trovik
