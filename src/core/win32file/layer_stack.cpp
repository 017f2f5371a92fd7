/*
 * Keeps the process-wide stack of file layers and routes each operation to the first layer, from
 * the top down, that has a handler for it. The stack starts as one bootstrap layer; its first
 * operation puts the native layer over an all-failing bottom and runs again on that. Layers are
 * reference counted and each owns its successor, so a held top keeps the whole chain alive. The
 * build lock serialises changes to the shared stack's make-up and is taken before a root's own
 * lock, which guards just the top pointer.
 */
#include "core/win32file/layer_stack.h"

#include <memory>
#include <utility>

#include "core/win32file/win32_layer.h"

namespace Zelvarn::File {

void ReleaseFileLayer(Layer* layer) {
    // A loop rather than recursion through the next references.
    while (layer && layer->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // Detaching first leaves the destructor nothing to release; the reference the dead layer
        // held is dropped by the next round of the loop.
        Layer* next = layer->next.Detach();
        delete layer;
        layer = next;
    }
}

LayerRef::LayerRef(const LayerRef& other) : layer_(other.layer_) {
    // Relaxed is enough, because `other` already keeps the layer alive.
    if (layer_) layer_->references.fetch_add(1, std::memory_order_relaxed);
}

LayerRef& LayerRef::operator=(const LayerRef& other) {
    if (this != &other) Assign(other.layer_);
    return *this;
}

LayerRef& LayerRef::operator=(LayerRef&& other) noexcept {
    if (this != &other) {
        Layer* old = layer_;
        // The reference moves over without touching the count, and the old layer goes last.
        layer_ = other.Detach();
        ReleaseFileLayer(old);
    }
    return *this;
}

// Takes over a reference that is already counted; a plain copy would add another and leak the
// layer.
LayerRef LayerRef::Adopt(Layer* layer) {
    LayerRef ref;
    ref.layer_ = layer;
    return ref;
}

void LayerRef::Assign(Layer* layer) {
    // Counted before the old layer goes, since the new one may be kept alive only by the old one's
    // `next`.
    if (layer) layer->references.fetch_add(1, std::memory_order_relaxed);
    Layer* old = layer_;
    layer_ = layer;
    ReleaseFileLayer(old);
}

void LayerRef::Release() {
    ReleaseFileLayer(Detach());
}

namespace {

// A new layer with one reference, owned by the result.
LayerRef NewLayer(const OpTable* table, LayerRef next) {
    auto layer = std::make_unique<Layer>();
    layer->next = std::move(next);
    for (uint32_t i = 0; i < kOpCount; ++i) layer->handlers[i] = table->handlers[i];
    // Dispatch uses the copied handlers; the table's address serves to recognise the layer later.
    layer->table = table;
    layer->references.store(1, std::memory_order_relaxed);
    return LayerRef::Adopt(layer.release());
}

// Fills every slot of the bottom layer, so an operation that no layer above handles ends here with
// false.
bool FailAll(Layer*, OpParams*) {
    return false;
}

constexpr OpTable MakeUniformTable(Handler handler) {
    OpTable table{};
    for (Handler& h : table.handlers) h = handler;
    return table;
}

constexpr OpTable kBottomTable = MakeUniformTable(&FailAll);

// Declared ahead because the table needs its address, while its body needs the table to recognise
// the bootstrap layer.
bool Bootstrap(Layer* layer, OpParams* params);
constexpr OpTable kBootstrapTable = MakeUniformTable(&Bootstrap);

struct RootState {
    StackRoot root;
    std::mutex buildLock;
    // True while the root has a stack, bootstrap or working; FreeStackRoot sets it back.
    std::atomic<bool> created{false};
};

RootState& State() {
    static RootState* state = new RootState;  // outlives every static that may still use files
    return *state;
}

// Puts the native layer over the all-failing bottom in place of the bootstrap layer (or of an
// emptied root). The caller holds the build lock.
void BuildWorkingStackLocked(RootState& state) {
    LayerRef top = state.root.Top();
    // A thread that waited for the lock while another built the stack leaves here.
    if (top && top->table != &kBootstrapTable) return;
    LayerRef bottom = NewLayer(&kBottomTable, LayerRef());
    state.root.SetTop(NewLayer(&Win32LayerTable(), std::move(bottom)));
    // Needed when the root had been emptied: with the flag still false, GetStackRoot would replace
    // this stack with a bootstrap layer.
    state.created.store(true, std::memory_order_release);
}

// The first dispatch builds the working stack; every caller then runs its operation on it.
bool Bootstrap(Layer*, OpParams* params) {
    RootState& state = State();
    {
        std::lock_guard<std::mutex> guard(state.buildLock);
        BuildWorkingStackLocked(state);
    }
    // Read after the guard's scope, so the file operation does not run under the build lock.
    LayerRef stack = state.root.Top();
    return FileDispatch(stack.get(), params);
}

std::atomic<const OpTable*> g_streamingTable{nullptr};

}  // namespace

LayerRef StackRoot::Top() const {
    // The copy adds its reference under the lock; otherwise the layer could be freed between
    // reading the pointer and counting it.
    std::lock_guard<std::mutex> guard(lock_);
    return top_;
}

void StackRoot::SetTop(LayerRef top) {
    LayerRef old;
    {
        std::lock_guard<std::mutex> guard(lock_);
        old = std::move(top_);
        top_ = std::move(top);
    }
    // `old` is released outside the lock: freeing a layer never runs under it.
}

bool StackRoot::ReplaceTop(const Layer* expected, LayerRef top) {
    LayerRef old;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Someone else has changed the top since the caller looked; nothing is replaced.
        if (top_.get() != expected) return false;
        old = std::move(top_);
        top_ = std::move(top);
    }
    return true;
}

StackRoot& GetStackRoot() {
    RootState& state = State();
    if (state.created.load(std::memory_order_acquire)) return state.root;
    std::lock_guard<std::mutex> guard(state.buildLock);
    // Checked again under the lock, as another thread may have installed the stack after the first
    // check.
    if (!state.created.load(std::memory_order_relaxed)) {
        state.root.SetTop(NewLayer(&kBootstrapTable, LayerRef()));
        state.created.store(true, std::memory_order_release);
    }
    return state.root;
}

LayerRef GetStack() {
    return GetStackRoot().Top();
}

void PushLayer(StackRoot& root, const OpTable* table) {
    // Layers go over the working stack, never over the bootstrap layer, which replaces only
    // itself when it runs.
    RootState& state = State();
    std::lock_guard<std::mutex> guard(state.buildLock);
    if (&root == &state.root) BuildWorkingStackLocked(state);
    // The build lock spans reading the old top and setting the new one, so two concurrent pushes
    // cannot lose a layer. A first push gives: new layer, native layer, bottom.
    root.SetTop(NewLayer(table, root.Top()));
}

bool FileDispatch(Layer* stack, OpParams* params) {
    const uint32_t slot = OpSlot(params->opcode);
    // Open is 72 / 4 = slot 18; 128 and above give slot 32 or more and are refused.
    if (slot >= kOpCount) return false;
    for (Layer* layer = stack; layer; layer = layer->next.get()) {
        // An empty slot passes the operation down; the handler receives the layer it was found in,
        // not the top.
        if (Handler handler = layer->handlers[slot]) return handler(layer, params);
    }
    return false;
}

bool DispatchFromTop(OpParams* params) {
    // This reference keeps the chain alive during the call, even when the handler is Bootstrap,
    // which replaces the very layer it runs from.
    LayerRef stack = GetStack();
    return FileDispatch(stack.get(), params);
}

void SetStreamingLayerTable(const OpTable* table) {
    g_streamingTable.store(table, std::memory_order_release);
}

// The result is borrowed from the stack and is valid only while the caller holds that stack.
Layer* FindStreamingLayer(Layer* stack) {
    const OpTable* streaming = g_streamingTable.load(std::memory_order_acquire);
    if (!streaming) return nullptr;
    for (Layer* layer = stack; layer; layer = layer->next.get())
        if (layer->table == streaming) return layer;
    return nullptr;
}

LayerRef GetStackBelowStreaming() {
    LayerRef stack = GetStack();
    // Returns a counted copy of `next`, which outlives the local `stack`.
    if (Layer* streaming = FindStreamingLayer(stack.get())) return streaming->next;
    return stack;
}

void FreeStackRoot() {
    RootState& state = State();
    LayerRef old;
    {
        std::lock_guard<std::mutex> guard(state.buildLock);
        // This extra reference moves the freeing of the layers past the end of the locked block.
        old = state.root.Top();
        state.root.SetTop(LayerRef());
        // The next GetStackRoot call then installs a fresh bootstrap layer.
        state.created.store(false, std::memory_order_release);
    }
}

const OpTable& BootstrapLayerTable() {
    return kBootstrapTable;
}
const OpTable& BottomLayerTable() {
    return kBottomTable;
}

}  // namespace Zelvarn::File
