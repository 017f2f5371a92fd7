#pragma once

#include <cstdint>
#include <memory>

#include "core/win32file/layer_stack.h"
#include "storage/storage_manager.h"

// The file-stack layer that makes manifest-listed files look local.
namespace Zelvarn::Streaming {

const File::OpTable& StreamingLayerTable();

// What a streamed stream carries.
struct StreamingData {
    uint32_t pathId = 0;
    std::shared_ptr<Storage::StorageUnit> unit;  // holds one count of the unit
    uint32_t manifestPathId = 0;
    int32_t openCount = 0;
    File::FileInfo savedInfo{};
};

// The storage unit of a streamed stream (a new count, released by the caller), or null.
std::shared_ptr<Storage::StorageUnit> TakeStorageReference(File::StreamRecord* stream);
// Frees the open-file registry (every stream in it).
void FreeOpenFileRegistry();

}  // namespace Zelvarn::Streaming
