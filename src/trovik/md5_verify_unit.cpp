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

uint32_t ChunkLength(const MD5VerifyData& state, uint64_t index) {
    const uint64_t start = index * state.chunkSize;
    return static_cast<uint32_t>(std::min<uint64_t>(state.chunkSize, state.storedSize - start));
}

bool LoadTable(FileObject* file, MD5VerifyData& state) {
    if (state.tableLoaded) return true;
    const uint64_t bytes = 16 * state.chunkCount;
    IOHandler* handler = file->handler();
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

bool ValidateBlock(FileObject* file, MD5VerifyData& state, uint64_t index, uint8_t* data,
                   uint32_t length) {
    uint8_t* expected = state.table.data() + 16 * index;
    if (state.writeMode && AllZero(expected, 16)) return true;
    uint8_t digest[16];
    Zelvarn::MD5(digest, data, length);
    bool result = std::memcmp(digest, expected, 16) == 0;
    TvkErrorHandler* handler = file->errorHandler();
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
        // A handler that could not repair will not do better on the next round.
        if (!repaired) break;
    }
    return result;
}

// Reads a whole chunk into the chunk buffer and checks it.
bool ReadChunk(FileObject* file, MD5VerifyData& state, uint64_t index) {
    const uint32_t length = ChunkLength(state, index);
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
    if (state->chunkSize == 0) return false;
    state->storedSize = file->entry.storedSize ? file->entry.storedSize : file->entry.fileSize;
    state->trailerPosition = state->storedSize;
    state->chunkCount = (state->storedSize + state->chunkSize - 1) / state->chunkSize;
    state->writeMode = request->flags & kRequestWriteMode;
    if (state->writeMode) {
        if (!state->table.Allocate(16 * state->chunkCount)) return false;
        state->tableLoaded = true;
    }
    file->SetState(kStateMd5Verify, std::move(state));
    return true;
}

bool Md5Read(const StackLayer*, IoRequest* request) {
    FileObject* file = request->file;
    MD5VerifyData* state = file->State<MD5VerifyData>(kStateMd5Verify);
    IOHandler* handler = file->handler();
    if (!state || !handler) return false;
    const uint64_t start = request->position;
    const uint64_t end = start + request->length;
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
    if (wholeEnd > position) {
        const uint64_t bytes = wholeEnd - position;
        if (!handler->ReadRaw(out, position, static_cast<uint32_t>(bytes))) return false;
        for (uint64_t index = position / c; index * c < wholeEnd; ++index) {
            const uint32_t length = ChunkLength(*state, index);
            if (!ValidateBlock(file, *state, index, out + (index * c - position), length))
                return false;
        }
        out += bytes;
        position = wholeEnd;
    }
    if (position < end) {
        const uint64_t index = position / c;
        if (!ReadChunk(file, *state, index)) return false;
        std::memcpy(out, state->chunk.data(), end - position);
    }
    return true;
}

// Writing: the bytes pass down; the MD5 of every chunk a write completes goes into the table.
bool Md5Write(const StackLayer*, IoRequest* request) {
    FileObject* file = request->file;
    MD5VerifyData* state = file->State<MD5VerifyData>(kStateMd5Verify);
    IOHandler* handler = file->handler();
    if (!state || !handler || !state->writeMode) return false;
    const uint64_t start = request->position;
    const uint64_t end = start + request->length;
    if (end > state->storedSize || end < start) return false;
    if (!handler->WriteData(request->buffer, start, request->length)) return false;
    if (state->chunk.empty() && !state->chunk.Allocate(state->chunkSize, false)) return false;

    const uint8_t* in = static_cast<const uint8_t*>(request->buffer);
    const uint64_t c = state->chunkSize;
    uint64_t position = start;
    while (position < end) {
        const uint64_t index = position / c;
        const uint64_t chunkStart = index * c;
        const uint32_t chunkLength = ChunkLength(*state, index);
        const uint64_t offset = position - chunkStart;
        if (state->pendingChunk != index || state->pendingBytes != offset) {
            // The write starts inside a chunk whose earlier bytes are not kept: read them back.
            if (offset &&
                !handler->ReadRaw(state->chunk.data(), chunkStart, static_cast<uint32_t>(offset)))
                return false;
            state->pendingChunk = index;
            state->pendingBytes = static_cast<uint32_t>(offset);
        }
        const uint64_t take = std::min<uint64_t>(end - position, chunkLength - offset);
        std::memcpy(state->chunk.data() + offset, in, take);
        state->pendingBytes += static_cast<uint32_t>(take);
        in += take;
        position += take;
        if (state->pendingBytes == chunkLength) {
            Zelvarn::MD5(state->table.data() + 16 * index, state->chunk.data(), chunkLength);
            state->pendingChunk = UINT64_MAX;
            state->pendingBytes = 0;
        }
    }
    return true;
}

bool Md5Close(const StackLayer*, IoRequest* request) {
    FileObject* file = request->file;
    MD5VerifyData* state = file->State<MD5VerifyData>(kStateMd5Verify);
    bool ok = true;
    if (state && state->writeMode && file->handler()) {
        const uint64_t bytes = 16 * state->chunkCount;
        ok = bytes <= UINT32_MAX &&
             file->handler()->WriteData(state->table.data(), state->trailerPosition,
                                        static_cast<uint32_t>(bytes));
    }
    file->ClearState(kStateMd5Verify);
    file->DestroyHandler();
    file->DestroyErrorHandler();
    file->archive.Reset();
    return ok;
}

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
                                      {&Md5Open, &Md5Close, &Md5Read, &Md5Write, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, &Md5PhysicalSpan}};

}  // namespace

const UnitTable& Md5VerifyUnit() {
    return kMd5VerifyUnit;
}

}  // namespace System_Trovik
