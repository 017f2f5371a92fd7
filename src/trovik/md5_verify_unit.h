#pragma once

#include <cstdint>
#include <vector>

#include "trovik/file_object.h"
#include "trovik/memory_array.h"

namespace System_Trovik {

using Zelvarn::Trovik::ByteArray;
using Zelvarn::Trovik::MemoryArray;

// The per-chunk MD5 check of a member's stored bytes against the trailer behind them.
// Positions are relative to the member's stored bytes.
struct MD5VerifyData : UnitState {
    uint32_t chunkSize = 0;
    uint64_t storedSize = 0;
    uint64_t trailerPosition = 0;
    uint64_t chunkCount = 0;
    ByteArray table;  // 16 bytes per chunk
    bool tableLoaded = false;
    ByteArray chunk;
    bool writeMode = false;
    // Writing: the bytes of the chunk being filled, and how many of them are in `chunk`;
    // per chunk whether its table entry is current.
    uint64_t pendingChunk = UINT64_MAX;
    uint32_t pendingBytes = 0;
    std::vector<uint8_t> hashed;
    ByteArray scratch;
};

// A member being written ends: the MD5s of its stored bytes go right behind them, covering
// storedSize bytes. Nothing to do when the storage is no MD5 verification object.
bool FinishMd5Trailer(FileObject* storage, uint64_t storedSize);

}  // namespace System_Trovik
