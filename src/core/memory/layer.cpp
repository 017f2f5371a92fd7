/*
 * Links layers into a stack and hands requests from one layer to the next.
 */
#include <cstdlib>

#include "core/memory/memory_layer.h"

namespace Zelvarn::Memory {

bool Forward(Layer* layer, OpParams* params) {
    Layer* below = layer->next;
    if (!below) return false;
    Handler handler = below->handlers[HandlerIndex(params->operation)];
    return handler && handler(below, params);
}

// Copies the nearest lower handler into an empty slot, so Forward need look only one layer down.
// An inherited handler is called with the inheriting layer as its argument.
void InheritHandler(Layer* layer) {
    for (int slot = 0; slot < kHandlerCount; ++slot) {
        for (Layer* below = layer->next; !layer->handlers[slot] && below; below = below->next)
            layer->handlers[slot] = below->handlers[slot];
    }
}

bool PushLayer(Layer** top, const Layer* layerTemplate) {
    // Plain malloc: the layers are what the allocator is built from.
    Layer* layer = static_cast<Layer*>(std::malloc(sizeof(Layer)));
    if (!layer) return false;
    *layer = *layerTemplate;
    layer->identity = layerTemplate;
    // Must be set before InheritHandler, which walks down from it.
    layer->next = *top;
    InheritHandler(layer);
    *top = layer;
    return true;
}

}  // namespace Zelvarn::Memory
