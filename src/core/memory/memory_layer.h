#pragma once

#include <cstddef>
#include <cstdint>

// The layer stack under Zelvarn::Memory's front ends, for code that adds or inspects a layer.
namespace Zelvarn::Memory {

// Operation numbers: the offsets of the handler slots in a 32-bit layer record. They stay the
// request's operation numbers; HandlerIndex maps them to the slot.
enum Operation : uint32_t {
    kOpAllocate = 8,
    kOpSize = 12,
    kOpFree = 16,
    kOpReallocate = 20,
    kOpShutdown = 24,
};

inline constexpr int kHandlerCount = 5;
constexpr int HandlerIndex(uint32_t operation) {
    return static_cast<int>(operation - 8) / 4;
}

// The size answer when no size is recorded.
inline constexpr uint64_t kNoSize = ~uint64_t{0};
// Bytes in front of each block that hold its size; 16 keeps the blocks 16-byte aligned.
inline constexpr uint64_t kSizePrefix = 16;

struct Layer;

// One request, passed down the stack; a layer that adjusts a field on the way restores it.
struct OpParams {
    uint32_t operation;
    uintptr_t user;  // for the caller; no layer reads it
    uint64_t size;   // allocate/reallocate: wanted size; size: the answer (kNoSize when none)
    void* block;     // allocate/reallocate: result; free/size/reallocate: argument
    uint32_t flags;
    const char* source;
    uint32_t line;
    const char* tag;
    int64_t oldSize;   // free/reallocate: the recorded size before; -1 when not recorded
    void* oldPointer;  // reallocate: the block before
};

using Handler = bool (*)(Layer* layer, OpParams* params);

struct Layer {
    const Layer* identity;  // the template the layer was copied from
    Layer* next;            // the layer below; null at the bottom
    Handler handlers[kHandlerCount];
};

// Layer templates. An empty handler slot is filled from the nearest layer below when pushed.
extern const Layer kBootstrapLayer;  // every handler builds the stack (InitStack)
extern const Layer kHeapLayer;
extern const Layer kSizeLayer;
extern const Layer kFillLayer;
extern const Layer kLockLayer;

// Calls the handler of the same operation in the layer below; false when there is none.
bool Forward(Layer* layer, OpParams* params);

// Sends a request from the top of the process-wide stack; false without a stack.
bool Dispatch(OpParams* params);

// The bootstrap layer's handler: builds the stack (heap, size, fill, lock; once per process),
// then performs the pending request through the new top.
bool InitStack(Layer* layer, OpParams* params);

// Copies the template into a new layer above *top, fills its empty slots from below and makes
// it the top. False when the layer cannot be allocated.
bool PushLayer(Layer** top, const Layer* layerTemplate);

// Fills every empty handler slot of the layer with the handler of the nearest layer below that
// has one.
void InheritHandler(Layer* layer);

// The top of the process-wide stack: the bootstrap layer before first use, null after Shutdown.
Layer* GetStackTop();

}  // namespace Zelvarn::Memory
