/*
 * Serves codec working memory from one block per thread, moving an offset forward, and falls back
 * to the general allocator when the block is missing or too full. Free tells the two kinds apart
 * by address, so memory must be freed through the arena of the thread that took it.
 */
#include "compression/codec_arena.h"

#include <functional>

#include "core/memory/memory.h"

namespace System_QComp {
namespace {

// The libraries keep pointers and 64-bit values in these blocks, so every block starts on the
// allocator's own alignment.
constexpr size_t kAlignment = 16;

}  // namespace

CodecArena& CodecArena::ForThisThread() {
    thread_local CodecArena arena;
    return arena;
}

CodecArena::CodecArena() {
    block_ = static_cast<uint8_t*>(Zelvarn::Memory::Allocate(kSize, 0, nullptr, "QComp arena"));
}

CodecArena::~CodecArena() {
    Zelvarn::Memory::Free(block_);
}

void* CodecArena::Allocate(size_t size) {
    if (size > kSize) return Zelvarn::Memory::Allocate(size, 0, nullptr, "QComp arena");
    // Rounds up to a multiple of 16, so 20 becomes 32.
    const size_t aligned = (size + kAlignment - 1) & ~(kAlignment - 1);
    // A request that would use up the block exactly goes to the allocator.
    if (block_ != nullptr && kSize - used_ > aligned) {
        void* p = block_ + used_;
        used_ += aligned;
        return p;
    }
    return Zelvarn::Memory::Allocate(size, 0, nullptr, "QComp arena");
}

void CodecArena::Free(void* block) {
    // Arena memory is not handed back here, and used_ stays as it is.
    if (block == nullptr || Contains(block)) return;
    Zelvarn::Memory::Free(block);
}

bool CodecArena::Contains(const void* block) const {
    if (block_ == nullptr) return false;
    // Unlike the bare operators, these order pointers into unrelated blocks.
    std::less_equal<const void*> le;
    std::less<const void*> lt;
    return le(block_, block) && lt(block, block_ + kSize);
}

}  // namespace System_QComp
