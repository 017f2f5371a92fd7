#pragma once

#include <cstdint>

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
    // Writing: the bytes of the chunk being filled, and how many of them are in `chunk`.
    uint64_t pendingChunk = UINT64_MAX;
    uint32_t pendingBytes = 0;
};

}  // namespace System_Trovik
