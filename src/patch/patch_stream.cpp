#include "patch/patch_stream.h"

#include "core/memory/memory.h"

namespace Zelvarn::Patch {
namespace {

// Constant-initialised, so it exists before any static initialiser could want it.
constinit NullStream g_nullStream;

}  // namespace

NullStream* SharedNullStream() {
    return &g_nullStream;
}

PatchBuffer::~PatchBuffer() {
    if (ownsData) Zelvarn::Memory::Free(data);
}

bool PatchBuffer::Ensure(uint64_t offset, uint64_t length) {
    if (offset > total || length > total - offset) return false;
    const uint64_t end = offset + length;
    if (end <= loaded) return true;
    // Only a buffer of our own has room for the missing bytes.
    if (!ownsData || data == nullptr || stream == nullptr) return false;
    const uint64_t missing = end - loaded;
    if (missing > UINT32_MAX) return false;
    if (!stream->ReadAt(loaded, data + loaded, static_cast<uint32_t>(missing))) return false;
    loaded = end;
    return true;
}

}  // namespace Zelvarn::Patch
