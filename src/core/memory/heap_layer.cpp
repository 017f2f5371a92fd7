/*
 * Ends the chain of layers by answering requests from the C heap, forwarding nothing.
 */
#include <cstdlib>

#include "core/memory/memory_layer.h"

namespace Zelvarn::Memory {
namespace {

bool HeapAllocate(Layer*, OpParams* params) {
    params->block = std::malloc(params->size);
    return params->block != nullptr;
}

bool HeapSize(Layer*, OpParams* params) {
    // The C heap has no standard way to ask a block's size, so the query succeeds with kNoSize.
    params->size = kNoSize;
    return true;
}

bool HeapFree(Layer*, OpParams* params) {
    std::free(params->block);
    params->oldSize = -1;
    return true;
}

bool HeapReallocate(Layer*, OpParams* params) {
    // Recorded before realloc, which may move the block and end the old pointer's validity.
    params->oldPointer = params->block;
    params->oldSize = -1;
    void* block = std::realloc(params->block, params->size);
    if (!block) return false;  // the old block stays valid
    params->block = block;
    return true;
}

bool HeapShutdown(Layer*, OpParams*) {
    return true;
}

}  // namespace

const Layer kHeapLayer = {
    &kHeapLayer, nullptr, {&HeapAllocate, &HeapSize, &HeapFree, &HeapReallocate, &HeapShutdown}};

}  // namespace Zelvarn::Memory
