/*
 * Builds stacks of I/O layers from unit masks, keeps them in one process-wide list and runs
 * requests through them. GetStack finds or builds the stack for a mask under the manager's lock
 * and hands out its top layer. DispatchFrom then walks from a layer towards the bottom without
 * that lock, which works because a stack is not changed once it is built. The layer pointers
 * handed out hold until Shutdown clears the list.
 */
#include "trovik/io_stack.h"

#include <memory>
#include <mutex>
#include <vector>

#include "core/startup/startup.h"
#include "core/startup/subsystem_names.h"
#include "core/startup/using.h"
#include "core/util/critical_section.h"
#include "trovik/patch_seam.h"

namespace System_Trovik {
namespace {

struct BuiltStack {
    // The mask as requested, which is the lookup key. Masks 0x101 and 0x181 name the same units in
    // effect, yet each gets its own stack.
    uint32_t mask;
    std::unique_ptr<StackLayer[]> layers;  // bottom first
    uint32_t layerCount;
    const StackLayer* top() const { return &layers[layerCount - 1]; }
};

struct Manager {
    CriticalSection lock;
    std::vector<std::unique_ptr<BuiltStack>> stacks;
    bool registered = false;
};

// Lives for the process: files may be closed by static destructors after the shutdown.
Manager& GetManager() {
    static Manager* manager = new Manager;
    return *manager;
}

// GetStack calls this each time, so a first use before startup has run is registered by a later
// call.
void RegisterManager(Manager& manager) {
    if (manager.registered || !Zelvarn::Startup::HasRun()) return;
    manager.registered = true;
    // The use comes from "Zelvarn::Trovik", which depends on the manager.
    Zelvarn::Using::SetShutdown(Zelvarn::Startup::kIOStackManagerName, &IOStackManager::Shutdown);
    Zelvarn::Using::AddDependency(Zelvarn::Startup::kIOStackManagerName,
                                  Zelvarn::Startup::kMemoryName);
}

std::unique_ptr<BuiltStack> Build(uint32_t mask) {
    std::vector<const UnitTable*> units;
    // Only one storage unit goes at the bottom: member wins over memory, and memory over loose
    // file.
    if (mask & kUnitMember)
        units.push_back(&MemberUnit());
    else if (mask & kUnitMemory)
        units.push_back(&MemoryUnit());
    else if (mask & kUnitLooseFile)
        units.push_back(&LooseFileUnit());
    // This bit works the other way round: setting it leaves the unit out.
    if (!(mask & kUnitBaseOffset)) units.push_back(&BaseOffsetUnit());
    if (mask & kUnitPatch) units.push_back(&PatchUnit());
    if (mask & kUnitHash) units.push_back(&HashUnit());
    if (mask & kUnitUnbuffered) units.push_back(&UnbufferedUnit());
    if (mask & kUnitWriteCheck) units.push_back(&WriteCheckUnit());
    // The write check brings the block cache with it, directly above.
    if (mask & (kUnitWriteCheck | kUnitBlockCache)) units.push_back(&BlockCacheUnit());
    if (mask & kUnitPatchHeader) units.push_back(&PatchHeaderUnit());
    if (mask & kUnitMd5Verify) units.push_back(&Md5VerifyUnit());
    if (mask & kUnitLock) units.push_back(&LockUnit());

    auto stack = std::make_unique<BuiltStack>();
    stack->mask = mask;
    // An empty stack still gets one layer without operations.
    stack->layerCount = units.empty() ? 1 : static_cast<uint32_t>(units.size());
    stack->layers = std::make_unique<StackLayer[]>(stack->layerCount);
    uint32_t bits = 0;
    for (uint32_t i = 0; i < units.size(); ++i) {
        StackLayer& layer = stack->layers[i];
        // Bits add up from the bottom, so a layer's bits cover itself and what lies below it, not
        // the layers above.
        bits |= units[i]->bit;
        layer.bits = bits;
        layer.below = i == 0 ? nullptr : &stack->layers[i - 1];
        for (uint32_t slot = 0; slot < kIoSlotCount; ++slot)
            layer.operations[slot] = units[i]->operations[slot];
    }
    return stack;
}

}  // namespace

bool DispatchFrom(const StackLayer* from, IoRequest* request) {
    const uint32_t slot = request->operation;
    if (slot >= kIoSlotCount) return false;
    for (const StackLayer* layer = from; layer; layer = layer->below) {
        if (layer->operations[slot]) return layer->operations[slot](layer, request);
    }
    return slot == kIoPhysicalSpan;
}

const StackLayer* IOStackManager::GetStack(uint32_t mask) {
    Manager& manager = GetManager();
    CriticalSectionLock hold(&manager.lock);
    RegisterManager(manager);
    for (const auto& stack : manager.stacks) {
        if (stack->mask == mask) return stack->top();
    }
    // The list owns stacks through pointers, so its growth does not move layers already handed
    // out.
    manager.stacks.push_back(Build(mask));
    return manager.stacks.back()->top();
}

uint32_t IOStackManager::StackCount() {
    Manager& manager = GetManager();
    CriticalSectionLock hold(&manager.lock);
    return static_cast<uint32_t>(manager.stacks.size());
}

void IOStackManager::Shutdown() {
    Manager& manager = GetManager();
    CriticalSectionLock hold(&manager.lock);
    manager.stacks.clear();
}

}  // namespace System_Trovik
