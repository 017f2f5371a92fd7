#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/win32file/file_types.h"

// The process-wide stack of file layers. Each layer holds a private copy of a table of 32
// handlers; an operation runs in the first layer from the top whose handler for it is set.
namespace Zelvarn::File {

struct Layer;

// A handler gets the layer it was found in, so passing a call on means dispatching from that
// layer's next.
using Handler = bool (*)(Layer* layer, OpParams* params);

struct OpTable {
    Handler handlers[kOpCount];
};

// Releases one reference; at 0 the layer is freed and its next released the same way.
void ReleaseFileLayer(Layer* layer);

// A counted pointer to a layer.
class LayerRef {
  public:
    LayerRef() = default;
    LayerRef(const LayerRef& other);
    LayerRef(LayerRef&& other) noexcept : layer_(other.layer_) { other.layer_ = nullptr; }
    ~LayerRef() { Release(); }
    LayerRef& operator=(const LayerRef& other);
    LayerRef& operator=(LayerRef&& other) noexcept;

    // Takes over a reference the caller already holds.
    static LayerRef Adopt(Layer* layer);
    // Adds a reference of its own.
    void Assign(Layer* layer);
    void Release();
    // Gives the reference up to the caller without releasing it.
    Layer* Detach() {
        Layer* layer = layer_;
        layer_ = nullptr;
        return layer;
    }

    Layer* get() const { return layer_; }
    Layer* operator->() const { return layer_; }
    explicit operator bool() const { return layer_ != nullptr; }

  private:
    Layer* layer_ = nullptr;
};

struct Layer {
    LayerRef next;  // null at the bottom
    Handler handlers[kOpCount];
    const OpTable* table;  // the table it was built from: the layer's identity
    std::atomic<int32_t> references;
};

// The root of the stack. Copies of the top are taken under a short lock, so a thread keeps the
// layers it copied alive while another pushes or pops.
class StackRoot {
  public:
    LayerRef Top() const;
    void SetTop(LayerRef top);
    // Replaces the top only while it is still `expected`; for popping a layer one pushed.
    bool ReplaceTop(const Layer* expected, LayerRef top);

  private:
    mutable std::mutex lock_;
    LayerRef top_;
};

// The process-wide root, created on first use holding the bootstrap layer, which builds the
// working stack (the all-failing bottom with the native layer over it) on the first dispatch.
StackRoot& GetStackRoot();
// A counted copy of the current top.
LayerRef GetStack();
// A new layer built from the table goes on top of the root's current top.
void PushLayer(StackRoot& root, const OpTable* table);
// Runs the operation in the first layer from `stack` down that handles it; false when none.
bool FileDispatch(Layer* stack, OpParams* params);
// FileDispatch from the current top.
bool DispatchFromTop(OpParams* params);

// The streaming layer makes itself known here, so the stack can tell it from the others.
void SetStreamingLayerTable(const OpTable* table);
// The first layer from `stack` down that was built from the streaming layer's table, or null.
Layer* FindStreamingLayer(Layer* stack);
// The stack below the streaming layer, or the whole stack when it is not pushed.
LayerRef GetStackBelowStreaming();

// Releases the top and empties the root; the next GetStackRoot starts with the bootstrap
// layer again.
void FreeStackRoot();

const OpTable& BootstrapLayerTable();
const OpTable& BottomLayerTable();

}  // namespace Zelvarn::File
