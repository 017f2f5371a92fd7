/*
 * Writes zeros or debug patterns into blocks as requests pass through. New memory is filled after
 * the layer below has supplied it, freed memory before the layer below takes it back. The empty
 * size slot is filled by inheritance when the layer is pushed.
 */
#include <cstring>

#include "core/memory/memory.h"
#include "core/memory/memory_layer.h"

namespace Zelvarn::Memory {
namespace {

bool FillAllocate(Layer* layer, OpParams* params) {
    if (!Forward(layer, params)) return false;
    FillBlock(params->block, params->size, params->flags);
    return true;
}

bool FillFree(Layer* layer, OpParams* params) {
    if (params->flags & kDebugPatterns) {
        // From the top, so the query takes the lock again on this thread.
        OpParams query{};
        query.operation = kOpSize;
        query.block = params->block;
        query.tag = params->tag;
        // A block of unknown size is freed without being overwritten.
        if (Dispatch(&query) && query.size != kNoSize)
            std::memset(params->block, kFreedPattern, query.size);
    }
    return Forward(layer, params);
}

bool FillReallocate(Layer* layer, OpParams* params) {
    if (!Forward(layer, params)) return false;
    // Growing from 100 to 160 bytes fills 60 bytes at offset 100. Shrinking, or an old size of -1
    // for unknown, fills nothing.
    if (params->oldSize >= 0 && static_cast<uint64_t>(params->oldSize) < params->size) {
        FillBlock(static_cast<unsigned char*>(params->block) + params->oldSize,
                  params->size - params->oldSize, params->flags);
    }
    return true;
}

}  // namespace

const Layer kFillLayer = {
    &kFillLayer, nullptr, {&FillAllocate, nullptr, &FillFree, &FillReallocate, nullptr}};

void FillBlock(void* block, uint64_t size, uint32_t flags) {
    if (flags & kZeroFill) {
        std::memset(block, 0, size);
    } else if (flags & kDebugPatterns) {
        std::memset(block, kNewPattern, size);
    }
}

}  // namespace Zelvarn::Memory
