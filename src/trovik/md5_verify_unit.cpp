/*
 * Checks a member's stored bytes against a table of 16-byte MD5s, one per chunk, that lies right
 * behind them, and builds that table when a member is written. Reads load the table on first use,
 * fetch raw bytes through the file's IOHandler and check the chunks they touch. Writes pass their
 * bytes down and hash chunks filled in order; FinishMd5Trailer then sends a flush with the final
 * stored size, which hashes the rest and writes the table. Both directions share the MD5VerifyData
 * that open attaches to the file object.
 */
#include "trovik/md5_verify_unit.h"

#include <algorithm>
#include <cstring>

#include "core/hash/md5.h"
#include "trovik/archive_format.h"
#include "trovik/error_handler.h"
#include "trovik/io_handler.h"
#include "trovik/trovik_error.h"

namespace System_Trovik {

using namespace Zelvarn::Trovik;

namespace {

constexpr const char kValidateRead[] = "System_Trovik::MD5VerifyData::ValidateRead";
constexpr const char kValidateBlock[] = "System_Trovik::MD5VerifyData::ValidateBlock";
constexpr uint32_t kAttempts = 3;

bool AllZero(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i]) return false;
    }
    return true;
}

// The last chunk may be short: with chunkSize 4096 and storedSize 10000, chunk 2 starts at 8192
// and has 1808 bytes. A start beyond storedSize would wrap the subtraction and yield a full chunk,
// so the index must be below chunkCount.
uint32_t ChunkLength(const MD5VerifyData& state, uint64_t index) {
    const uint64_t start = index * state.chunkSize;
    return static_cast<uint32_t>(std::min<uint64_t>(state.chunkSize, state.storedSize - start));
}

bool LoadTable(FileObject* file, MD5VerifyData& state) {
    if (state.tableLoaded) return true;
    const uint64_t bytes = 16 * state.chunkCount;
    IOHandler* handler = file->handler();
    // ReadRaw takes a 32-bit length, which limits the table size. On failure tableLoaded stays
    // false, so the next read tries again.
    if (bytes > UINT32_MAX || !handler || !state.table.Allocate(bytes, false) ||
        !handler->ReadRaw(state.table.data(), state.trailerPosition,
                          static_cast<uint32_t>(bytes))) {
        AddArchiveError(kErrorFileInvalid, "%s - InitializeMD5Buffer fail %d %lld", kValidateRead,
                        static_cast<int>(bytes), static_cast<long long>(state.trailerPosition));
        state.table.Reset();
        return false;
    }
    state.tableLoaded = true;
    return true;
}

// Compares one chunk with its table entry and lets the error handler repair it in place on a
// mismatch. The handler's report does not settle the matter: the repaired bytes are hashed again.
// Each attempt is logged, also the one that succeeds; without an error handler a mismatch fails at
// once and logs nothing here.
bool ValidateBlock(FileObject* file, MD5VerifyData& state, uint64_t index, uint8_t* data,
                   uint32_t length) {
    uint8_t* expected = state.table.data() + 16 * index;
    // In write mode an all-zero entry is taken as not computed yet, and the chunk passes
    // unchecked.
    if (state.writeMode && AllZero(expected, 16)) return true;
    uint8_t digest[16];
    Zelvarn::MD5(digest, data, length);
    bool result = std::memcmp(digest, expected, 16) == 0;
    TvkErrorHandler* handler = file->errorHandler();
    // Every attempt repairs again: a fetch that failed once may succeed the next time.
    for (uint32_t attempt = 1; !result && handler && attempt <= kAttempts; ++attempt) {
        const bool repaired = handler->HandleMD5BlockError(file, data, state.trailerPosition,
                                                           static_cast<uint32_t>(index),
                                                           state.chunkSize, length, expected);
        if (repaired) {
            Zelvarn::MD5(digest, data, length);
            result = std::memcmp(digest, expected, 16) == 0;
        }
        AddArchiveError(kErrorFileInvalid, "%s - ValidateBlock fail %d %d %d %d", kValidateBlock,
                        static_cast<int>(index), static_cast<int>(length),
                        static_cast<int>(attempt), result ? 1 : 0);
    }
    return result;
}

// Reads a whole chunk into the chunk buffer and checks it.
bool ReadChunk(FileObject* file, MD5VerifyData& state, uint64_t index) {
    const uint32_t length = ChunkLength(state, index);
    // The buffer is allocated once at full chunk size and reused, so a short last chunk fits too.
    if (state.chunk.empty() && !state.chunk.Allocate(state.chunkSize, false)) return false;
    IOHandler* handler = file->handler();
    return handler->ReadRaw(state.chunk.data(), index * state.chunkSize, length) &&
           ValidateBlock(file, state, index, state.chunk.data(), length);
}

bool Md5Open(const StackLayer*, IoRequest* request) {
    FileObject* file = request->file;
    if (request->entry) file->entry = *request->entry;
    auto state = std::make_unique<MD5VerifyData>();
    state->chunkSize = static_cast<uint32_t>(request->value);
    // The chunk size is a divisor throughout, so zero is refused before any state is attached.
    if (state->chunkSize == 0) return false;
    state->storedSize = file->entry.storedSize ? file->entry.storedSize : file->entry.fileSize;
    state->trailerPosition = state->storedSize;
    // Rounds up so that a short last chunk gets an entry: 10000 bytes in chunks of 4096 make 3.
    state->chunkCount = (state->storedSize + state->chunkSize - 1) / state->chunkSize;
    state->writeMode = request->flags & kRequestWriteMode;
    if (state->writeMode) {
        // The stored size is known when the member is complete.
        state->storedSize = 0;
        state->trailerPosition = 0;
        state->chunkCount = 0;
        // There is no trailer to read yet, so LoadTable must not try.
        state->tableLoaded = true;
    }
    file->SetState(kStateMd5Verify, std::move(state));
    return true;
}

// Splits the range into a head, whole chunks and a tail, because an MD5 can only be checked over a
// full chunk. With chunkSize 4096 and storedSize 10000, reading 8000 bytes at 1000 takes 3096
// bytes from chunk 0 through the chunk buffer, chunk 1 directly, and 808 bytes from chunk 2
// through the buffer again.
bool Md5Read(const StackLayer*, IoRequest* request) {
    FileObject* file = request->file;
    MD5VerifyData* state = file->State<MD5VerifyData>(kStateMd5Verify);
    IOHandler* handler = file->handler();
    if (!state || !handler) return false;
    const uint64_t start = request->position;
    const uint64_t end = start + request->length;
    // The last test catches a sum that wrapped around. A range past the stored bytes fails as a
    // whole and is not shortened.
    if (start > state->storedSize || end > state->storedSize || end < start) return false;
    if (request->length == 0) return true;
    if (!LoadTable(file, *state)) return false;

    uint8_t* out = static_cast<uint8_t*>(request->buffer);
    const uint64_t c = state->chunkSize;
    uint64_t position = start;
    // A head that starts inside a chunk, or a range inside one chunk.
    if (position % c != 0 || end < std::min(position / c * c + c, state->storedSize)) {
        const uint64_t index = position / c;
        if (!ReadChunk(file, *state, index)) return false;
        const uint64_t chunkEnd = index * c + ChunkLength(*state, index);
        const uint64_t take = std::min(end, chunkEnd) - position;
        std::memcpy(out, state->chunk.data() + (position - index * c), take);
        out += take;
        position += take;
    }
    // Whole chunks straight into the caller's buffer, checked in place.
    uint64_t wholeEnd = end == state->storedSize ? end : end / c * c;
    // When the head already covered the range, wholeEnd is at or below position and both remaining
    // parts are skipped.
    if (wholeEnd > position) {
        const uint64_t bytes = wholeEnd - position;
        if (!handler->ReadRaw(out, position, static_cast<uint32_t>(bytes))) return false;
        // The bytes are already in the caller's buffer when a check fails, so after a false return
        // its contents must not be used.
        for (uint64_t index = position / c; index * c < wholeEnd; ++index) {
            const uint32_t length = ChunkLength(*state, index);
            if (!ValidateBlock(file, *state, index, out + (index * c - position), length))
                return false;
        }
        out += bytes;
        position = wholeEnd;
    }
    // Here position is on a chunk boundary, so the copy starts at the front of the chunk buffer.
    if (position < end) {
        const uint64_t index = position / c;
        if (!ReadChunk(file, *state, index)) return false;
        std::memcpy(out, state->chunk.data(), end - position);
    }
    return true;
}

// Writing: the bytes pass down; a chunk written in one run from its start gets its MD5 as
// it completes, any other chunk is read back when the trailer is made.
bool Md5Write(const StackLayer*, IoRequest* request) {
    FileObject* file = request->file;
    MD5VerifyData* state = file->State<MD5VerifyData>(kStateMd5Verify);
    IOHandler* handler = file->handler();
    if (!state || !handler || !state->writeMode) return false;
    const uint64_t start = request->position;
    const uint64_t end = start + request->length;
    if (end < start) return false;
    // The bytes go down first, so a failed write leaves the hash bookkeeping unchanged.
    if (!handler->WriteData(request->buffer, start, request->length)) return false;
    if (state->chunk.empty() && !state->chunk.Allocate(state->chunkSize, false)) return false;
    const uint8_t* in = static_cast<const uint8_t*>(request->buffer);
    const uint64_t c = state->chunkSize;
    // Handles one chunk per round. With chunks of 4096, writing 3000 bytes at 0 and 3000 at 3000
    // completes chunk 0 with 1096 bytes of the second write and starts chunk 1 with the other
    // 1904.
    for (uint64_t position = start; position < end;) {
        const uint64_t index = position / c;
        const uint64_t offset = position - index * c;
        const uint64_t take = std::min<uint64_t>(end - position, c - offset);
        if (state->hashed.size() <= index) state->hashed.resize(index + 1, 0);
        // Any write makes the chunk's earlier digest stale, whichever branch follows.
        state->hashed[index] = 0;
        if (state->pendingChunk == index && state->pendingBytes == offset) {
        } else if (offset == 0) {
            // There is one buffer only, so a different chunk that was still pending loses its run
            // and is read back by the flush.
            state->pendingChunk = index;
            state->pendingBytes = 0;
        } else {
            // Bytes out of sequence may overwrite what the buffer holds, so the run of this chunk
            // is given up.
            if (state->pendingChunk == index) state->pendingChunk = UINT64_MAX;
            in += take;
            position += take;
            continue;
        }
        std::memcpy(state->chunk.data() + offset, in, take);
        state->pendingBytes += static_cast<uint32_t>(take);
        if (state->pendingBytes == c) {
            // Growing to twice the needed size keeps copies rare. Entries of chunks not hashed yet
            // carry no digest; only the hashed flags tell which ones count.
            if (state->table.size() < 16 * (index + 1)) {
                ByteArray grown;
                if (!grown.Allocate(std::max<uint64_t>(32 * (index + 1), 256))) return false;
                if (state->table.size())
                    std::memcpy(grown.data(), state->table.data(), state->table.size());
                state->table = std::move(grown);
            }
            Zelvarn::MD5(state->table.data() + 16 * index, state->chunk.data(), c);
            state->hashed[index] = 1;
            state->pendingChunk = UINT64_MAX;
            state->pendingBytes = 0;
        }
        in += take;
        position += take;
    }
    return true;
}

// Makes the complete table for request->value stored bytes. Each digest comes from the cheapest
// source that is current: the table, the chunk buffer, or the bytes read back.
bool Md5Flush(const StackLayer*, IoRequest* request) {
    FileObject* file = request->file;
    MD5VerifyData* state = file->State<MD5VerifyData>(kStateMd5Verify);
    IOHandler* handler = file->handler();
    if (!state || !handler) return false;
    if (!state->writeMode) return true;
    const uint64_t stored = request->value;
    const uint64_t c = state->chunkSize;
    const uint64_t count = (stored + c - 1) / c;
    if (16 * count > UINT32_MAX) return false;
    ByteArray table;
    if (!table.Allocate(16 * count)) return false;
    // A separate buffer is needed, since chunk may still hold pending bytes that a later round
    // hashes.
    if (state->scratch.empty() && !state->scratch.Allocate(c, false)) return false;
    for (uint64_t index = 0; index < count; ++index) {
        const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(c, stored - index * c));
        uint8_t* entry = table.data() + 16 * index;
        // A digest taken over a full chunk is no use if the final size cuts that chunk short,
        // hence the length test.
        if (length == c && index < state->hashed.size() && state->hashed[index] &&
            state->table.size() >= 16 * (index + 1)) {
            std::memcpy(entry, state->table.data() + 16 * index, 16);
        } else if (state->pendingChunk == index && state->pendingBytes == length) {
            Zelvarn::MD5(entry, state->chunk.data(), length);
        } else {
            if (!handler->ReadRaw(state->scratch.data(), index * c, length)) return false;
            Zelvarn::MD5(entry, state->scratch.data(), length);
        }
    }
    if (count && !handler->WriteData(table.data(), stored, static_cast<uint32_t>(16 * count)))
        return false;
    // From here the state describes the finished member, so reads can be checked; until now
    // storedSize was 0 and Md5Read refused any non-empty range.
    state->table = std::move(table);
    state->tableLoaded = true;
    state->storedSize = stored;
    state->trailerPosition = stored;
    state->chunkCount = count;
    state->hashed.assign(count, 1);
    return true;
}

// Does not write the trailer: FinishMd5Trailer has to run before, while the state still exists.
bool Md5Close(const StackLayer*, IoRequest* request) {
    FileObject* file = request->file;
    file->ClearState(kStateMd5Verify);
    file->DestroyHandler();
    file->DestroyErrorHandler();
    file->archive.Reset();
    return true;
}

// Widens a range to the whole chunks a checked read has to fetch: 100 bytes at 5000 become 4096
// bytes at 4096. The end is capped at the stored size, and a range starting behind it gets length
// 0.
bool Md5PhysicalSpan(const StackLayer*, IoRequest* request) {
    MD5VerifyData* state = request->file->State<MD5VerifyData>(kStateMd5Verify);
    if (!state) return false;
    const uint64_t c = state->chunkSize;
    const uint64_t start = request->position / c * c;
    uint64_t end = request->position + request->spanLength;
    end = std::min((end + c - 1) / c * c, state->storedSize);
    request->position = start;
    request->spanLength = end > start ? end - start : 0;
    return true;
}

constexpr UnitTable kMd5VerifyUnit = {kUnitMd5Verify,
                                      {&Md5Open, &Md5Close, &Md5Read, &Md5Write, &Md5Flush, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, &Md5PhysicalSpan}};

}  // namespace

const UnitTable& Md5VerifyUnit() {
    return kMd5VerifyUnit;
}

bool FinishMd5Trailer(FileObject* storage, uint64_t storedSize) {
    if (!storage || !storage->State<MD5VerifyData>(kStateMd5Verify)) return true;
    IoRequest request{};
    request.operation = kIoFlush;
    request.file = storage;
    request.value = storedSize;
    return DispatchFrom(storage->stack(), &request);
}

}  // namespace System_Trovik
