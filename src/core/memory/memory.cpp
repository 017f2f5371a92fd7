/*
 * Turns the public calls into OpParams requests and sends them to the layer at g_top. That pointer
 * starts at a static bootstrap layer, whose handlers build the real stack once and then resend the
 * request to it. Shutdown swaps in null, after which Dispatch fails and the callers see null or no
 * effect.
 */
#include "core/memory/memory.h"

#include <atomic>
#include <cstdlib>

#include "core/memory/memory_layer.h"
#include "core/startup/startup.h"
#include "core/startup/subsystem_names.h"
#include "core/startup/using.h"
#include "core/sync/call_once.h"

namespace Zelvarn::Memory {
namespace {

// This layer is a static object, so it must never reach FreeLayers.
Layer* Bootstrap() {
    return const_cast<Layer*>(&kBootstrapLayer);
}

// The bootstrap layer until the stack is built; null after shutdown.
constinit std::atomic<Layer*> g_top{const_cast<Layer*>(&kBootstrapLayer)};
constinit System::OnceFlag g_build_once;

// Acquire pairs with the release in BuildStack's exchange, so a thread that sees the new top also
// sees its layers filled in.
Layer* Top() {
    return g_top.load(std::memory_order_acquire);
}

void FreeLayers(Layer* top) {
    while (top) {
        Layer* next = top->next;
        std::free(top);
        top = next;
    }
}

void BuildStack(void*) {
    // The allocator stays up while anything that was built on it may still free memory.
    struct MemoryUse {
        MemoryUse() { Using::Acquire(Startup::kMemoryName); }
        ~MemoryUse() { Using::Release(Startup::kMemoryName); }
    };
    static MemoryUse use;

    // Layers are pushed from the bottom up, so the heap layer comes first and the lock layer ends
    // on top.
    Layer* top = nullptr;
    for (const Layer* layer : {&kHeapLayer, &kSizeLayer, &kFillLayer, &kLockLayer}) {
        if (!PushLayer(&top, layer)) {
            FreeLayers(top);
            return;
        }
    }
    Layer* expected = Bootstrap();
    if (!g_top.compare_exchange_strong(expected, top, std::memory_order_acq_rel))
        FreeLayers(top);  // shut down before it was ever used
}

bool BootstrapHandler(Layer* layer, OpParams* params) {
    return InitStack(layer, params);
}

bool Send(Layer* top, OpParams* params) {
    // Only multiples of 4 within the range are operations; the check must precede the table
    // lookup.
    if (params->operation < kOpAllocate || params->operation > kOpShutdown ||
        params->operation % 4 != 0)
        return false;
    Handler handler = top->handlers[HandlerIndex(params->operation)];
    return handler && handler(top, params);
}

OpParams Request(uint32_t operation, uint64_t size, void* block, uint32_t flags, const char* tag) {
    return OpParams{operation, 0, size, block, flags, "", 0, tag ? tag : "", -1, nullptr};
}

}  // namespace

const Layer kBootstrapLayer = {&kBootstrapLayer,
                               nullptr,
                               {&BootstrapHandler, &BootstrapHandler, &BootstrapHandler,
                                &BootstrapHandler, &BootstrapHandler}};

bool InitStack(Layer*, OpParams* params) {
    // Once, although the first requests may come from several threads at a time.
    System::CallOnce(&g_build_once, &BuildStack, nullptr);
    Layer* top = Top();
    // The top is still the bootstrap layer if building failed, and sending to it would call this
    // function again without end.
    return top && top != Bootstrap() && Send(top, params);
}

Layer* GetStackTop() {
    return Top();
}

bool Dispatch(OpParams* params) {
    Layer* top = Top();
    return top && Send(top, params);
}

void* Allocate(uint64_t size, uint32_t flags, void** out, const char* tag) {
    OpParams params = Request(kOpAllocate, size, nullptr, flags, tag);
    void* block = Dispatch(&params) ? params.block : nullptr;
    if (out) *out = block;
    return block;
}

void* Reallocate(void* block, uint64_t size, uint32_t flags, const char* tag) {
    if (!block) return Allocate(size, flags, nullptr, tag);
    OpParams params = Request(kOpReallocate, size, block, flags, tag);
    // After a failure params.block may still name the old block, so the result of Dispatch
    // decides.
    return Dispatch(&params) ? params.block : nullptr;
}

void FreeTagged(void* block, uint32_t flags, const char* tag) {
    if (!block) return;
    OpParams params = Request(kOpFree, 0, block, flags, tag);
    Dispatch(&params);
}

void Free(void* block) {
    FreeTagged(block, 0, "");
}

void Shutdown() {
    // The exchange gives the stack to one caller only; a second call finds null and returns.
    Layer* top = g_top.exchange(nullptr, std::memory_order_acq_rel);
    if (!top || top == Bootstrap()) return;  // never built: nothing to shut down
    OpParams params = Request(kOpShutdown, 0, nullptr, 0, "");
    // Sent to the saved top, because Dispatch would now find null.
    Send(top, &params);
    FreeLayers(top);
}

}  // namespace Zelvarn::Memory

ZV_STARTUP_HOOK(zv_startup_core_memory, Zelvarn::Startup::Step::kMemoryRegistration,
                .shutdown = &Zelvarn::Memory::Shutdown);
