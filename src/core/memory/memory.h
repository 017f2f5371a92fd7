#pragma once

#include <cstdint>

// The core allocator. Every request passes down a stack of layers, built on first use: a lock
// layer, a fill layer (zero or debug patterns), a size layer (each block's size stored in front
// of it) and the C heap. Blocks are 16-byte aligned. The allocator is the named subsystem
// "Zelvarn::Memory"; after its shutdown at exit, allocations answer null and frees are ignored.
namespace Zelvarn::Memory {

// Request flags.
enum : uint32_t {
    kZeroFill = 1,       // new memory is zeroed (wins over kDebugPatterns)
    kDebugPatterns = 4,  // new memory is 0xDD, freed memory overwritten with 0xBB
};

inline constexpr uint8_t kNewPattern = 0xDD;
inline constexpr uint8_t kFreedPattern = 0xBB;

// Allocates size bytes; *out (when out is not null) receives the block or null, which is also
// the result.
void* Allocate(uint64_t size, uint32_t flags, void** out, const char* tag);

// Resizes a block, keeping its contents up to the smaller size; new tail bytes are filled by
// flags. A null block allocates. On failure the result is null and the old block stays valid.
void* Reallocate(void* block, uint64_t size, uint32_t flags, const char* tag);

// Releases a block from Allocate or Reallocate; with kDebugPatterns its bytes are overwritten
// first. A null block is ignored.
void FreeTagged(void* block, uint32_t flags, const char* tag);
void Free(void* block);

// The shutdown callback of "Zelvarn::Memory": sends the shutdown request down the stack and
// frees the layers. Later requests answer null.
void Shutdown();

// Fills size bytes by flags: zero for kZeroFill, else 0xDD for kDebugPatterns, else nothing.
void FillBlock(void* block, uint64_t size, uint32_t flags);

}  // namespace Zelvarn::Memory
