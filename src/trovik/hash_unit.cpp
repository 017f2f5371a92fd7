/*
 * Computes a member's CRC32 and MD5 while its bytes pass through the I/O stack, and stores the
 * results in the file's entry and the archive's block table. Open attaches a HashState to the
 * file, reads and writes extend its hashed prefix, and close drops it. Both sums need the bytes in
 * order, so data counts only where it continues the prefix, though a read may first fill a small
 * gap. The results are published once, when the prefix reaches the file size.
 */
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "core/hash/md5.h"
#include "trovik/archive_record.h"
#include "trovik/io_stack.h"
#include "trovik/memory_array.h"

namespace System_Trovik {
namespace {

using namespace Zelvarn::Trovik;

constexpr uint32_t kCatchUpPiece = 1024;

// The CRC32 and MD5 that "(attributes)" stores for a member, computed while it is written.
struct HashState : UnitState {
    uint64_t fileSize = 0;
    // The running CRC and MD5 cover exactly the bytes [0, hashed), so this may only move together
    // with Add.
    uint64_t hashed = 0;  // the hashed prefix
    uint32_t crc = 0;
    Zelvarn::MD5Context md5{};
    bool useCrc = false;
    bool useMd5 = false;
    bool finished = false;

    void Add(const uint8_t* bytes, uint64_t count) {
        // The cast loses nothing, as the counts passed in never exceed a request's 32-bit length.
        // A starting CRC of 0 is what zlib expects.
        if (useCrc) crc = static_cast<uint32_t>(crc32(crc, bytes, static_cast<uInt>(count)));
        if (useMd5) Zelvarn::MD5Update(&md5, bytes, count);
    }
};

HashState* StateOf(const IoRequest* request) {
    return request->file->State<HashState>(kStateHash);
}

// Also returns true while bytes are still outstanding. False means that the block index lies
// outside the table, as kNoBlockIndex does.
bool Finish(FileObject* file, HashState& state) {
    if (state.finished || state.hashed < state.fileSize) return true;
    // Set before MD5Final, which ends the context and must not run on it twice.
    state.finished = true;
    uint8_t digest[16] = {};
    if (state.useMd5) Zelvarn::MD5Final(&state.md5, digest);
    if (state.useCrc) file->entry.crc32 = state.crc;
    if (state.useMd5) std::memcpy(file->entry.md5, digest, 16);
    ArchiveRecord* archive = file->archive.get();
    if (!archive) return true;
    // The block table belongs to the whole archive, so the bounds check and the store happen under
    // one hold of its lock.
    CriticalSectionLock hold(&archive->lock);
    if (file->blockIndex >= archive->blockTable.size()) return false;
    ArchiveBlockEntry& stored = archive->blockTable[file->blockIndex];
    if (state.useCrc) stored.crc32 = state.crc;
    if (state.useMd5) std::memcpy(stored.md5, digest, 16);
    return true;
}

// Adds the bytes of [position, position + count) beyond the hashed prefix.
bool Extend(FileObject* file, HashState& state, const uint8_t* bytes, uint64_t position,
            uint64_t count) {
    // With 1000 bytes hashed, 500 bytes at position 800 end at 1300, so the last 300 are added,
    // starting at offset 200 of the buffer. The same bytes at position 1200 would leave a gap and
    // add nothing.
    const uint64_t end = position + count;
    if (position <= state.hashed && end > state.hashed) {
        state.Add(bytes + (state.hashed - position), end - state.hashed);
        state.hashed = end;
    }
    return Finish(file, state);
}

bool HashOpen(const StackLayer* layer, IoRequest* request) {
    // The layers below open first, so the size and archive are read as they leave them.
    if (!CallBelow(layer, request)) return false;
    FileObject* file = request->file;
    auto state = std::make_unique<HashState>();
    // Without an archive neither sum is computed, but the state is still attached.
    const uint32_t kinds = file->archive ? file->archive->attributeKinds : 0;
    state->useCrc = kinds & kAttributeCrc32;
    state->useMd5 = kinds & kAttributeMd5;
    state->fileSize = file->entry.fileSize;
    Zelvarn::MD5Init(&state->md5);
    file->SetState(kStateHash, std::move(state));
    return true;
}

bool HashClose(const StackLayer* layer, IoRequest* request) {
    // An empty member is complete without a write.
    if (HashState* state = StateOf(request); state && state->fileSize == 0)
        Finish(request->file, *state);
    request->file->ClearState(kStateHash);
    return CallBelow(layer, request);
}

bool HashWrite(const StackLayer* layer, IoRequest* request) {
    if (!CallBelow(layer, request)) return false;
    HashState* state = StateOf(request);
    // A member rewritten in place may have become shorter.
    if (state && request->file->entry.fileSize < state->fileSize && !state->finished)
        state->fileSize = request->file->entry.fileSize;
    return !state || Extend(request->file, *state, static_cast<const uint8_t*>(request->buffer),
                            request->position, request->length);
}

bool HashRead(const StackLayer* layer, IoRequest* request) {
    // Saved before the call, since a layer below may shift the position in the request.
    const uint64_t position = request->position;
    if (!CallBelow(layer, request)) return false;
    HashState* state = StateOf(request);
    if (!state) return true;
    FileObject* file = request->file;
    // Catch up small gaps only, so random access never reads the whole file.
    if (position > state->hashed) {
        const uint64_t gap = position - state->hashed;
        // In a 100,000-byte file gaps of up to 10,000 bytes are filled. In a 5,000-byte file a
        // tenth is only 500, so the 1024-byte limit applies.
        if (gap <= kCatchUpPiece || gap <= state->fileSize / 10) {
            uint8_t piece[kCatchUpPiece];
            while (state->hashed < position) {
                // A separate request sent to the layers below leaves the caller's request
                // untouched and does not enter this unit again.
                IoRequest sub{};
                sub.operation = kIoRead;
                sub.file = file;
                sub.buffer = piece;
                sub.position = state->hashed;
                sub.length = static_cast<uint32_t>(
                    std::min<uint64_t>(kCatchUpPiece, position - state->hashed));
                // A failed catch-up does not fail the caller's read: the prefix stays short of the
                // position, so Extend adds nothing.
                if (!CallBelow(layer, &sub) || sub.length == 0) break;
                state->Add(piece, sub.length);
                state->hashed += sub.length;
            }
        }
    }
    return Extend(file, *state, static_cast<const uint8_t*>(request->buffer), position,
                  request->length);
}

constexpr UnitTable kHashUnit = {kUnitHash, {&HashOpen, &HashClose, &HashRead, &HashWrite}};

}  // namespace

const UnitTable& HashUnit() {
    return kHashUnit;
}

}  // namespace System_Trovik
