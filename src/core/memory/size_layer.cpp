#include <cstring>

#include "core/memory/memory_layer.h"

// Each block carries its requested size (64 bits) at the start of a 16-byte prefix, so the
// caller's block stays 16-byte aligned.
namespace Zelvarn::Memory {
namespace {

unsigned char* Start(void* block) {
    return static_cast<unsigned char*>(block) - kSizePrefix;
}

uint64_t StoredSize(void* block) {
    uint64_t size = 0;
    std::memcpy(&size, Start(block), sizeof size);
    return size;
}

void Store(void* start, uint64_t size) {
    std::memcpy(start, &size, sizeof size);
}

bool Grow(OpParams* params, uint64_t* wanted) {
    *wanted = params->size;
    if (*wanted > kNoSize - kSizePrefix) return false;  // the prefix would wrap the size
    params->size = *wanted + kSizePrefix;
    return true;
}

bool SizeAllocate(Layer* layer, OpParams* params) {
    uint64_t wanted = 0;
    if (!Grow(params, &wanted)) return false;
    const bool ok = Forward(layer, params);
    params->size = wanted;
    if (!ok || !params->block) {
        params->block = nullptr;
        return false;
    }
    Store(params->block, wanted);
    params->block = static_cast<unsigned char*>(params->block) + kSizePrefix;
    return true;
}

bool SizeSize(Layer*, OpParams* params) {
    params->size = StoredSize(params->block);
    return true;
}

bool SizeFree(Layer* layer, OpParams* params) {
    void* block = params->block;
    const uint64_t stored = StoredSize(block);
    params->block = Start(block);
    const bool ok = Forward(layer, params);
    params->oldSize = static_cast<int64_t>(stored);
    params->block = block;
    return ok;
}

bool SizeReallocate(Layer* layer, OpParams* params) {
    void* block = params->block;
    uint64_t wanted = 0;
    if (!Grow(params, &wanted)) return false;
    // A null block has no prefix yet: the request allocates one, from an old size of 0.
    const int64_t previous = block ? static_cast<int64_t>(StoredSize(block)) : 0;
    params->block = block ? Start(block) : nullptr;
    const bool ok = Forward(layer, params);
    params->size = wanted;
    params->oldPointer = block;
    params->oldSize = previous;
    if (!ok || !params->block) {
        params->block = block;
        return false;
    }
    Store(params->block, wanted);
    params->block = static_cast<unsigned char*>(params->block) + kSizePrefix;
    return true;
}

}  // namespace

const Layer kSizeLayer = {
    &kSizeLayer, nullptr, {&SizeAllocate, &SizeSize, &SizeFree, &SizeReallocate, nullptr}};

}  // namespace Zelvarn::Memory
