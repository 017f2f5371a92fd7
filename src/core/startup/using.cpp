/*
 * Keeps a graph of named subsystems and shuts each one down once nothing uses it any more. A name
 * is hashed to a slot, the slot points to a node, and edges link a node to those it uses; every
 * edge counts as one use of its target. Release() lowers a count and starts Sweep(), where a
 * stopped node gives back its uses and so may free others. Nodes, edges and name bytes are handed
 * out in order and not reclaimed, so the limits count everything ever registered.
 */
#include "core/startup/using.h"

#include <cstdio>
#include <cstring>

namespace Zelvarn::Using {
namespace {

// Stands for "no callback" where null would mean "already stopped", so a node without a callback
// is still swept once and gives back its uses.
void NoOp() {}

// Initialised at compile time and trivially destroyed, so it can be used from static initialisers
// and from exit handlers.
constinit Registry g_registry;

}  // namespace

// 0 marks an empty slot, hence the move to 1. Bytes are read unsigned, so those from 0x80 up are
// not sign-extended.
uint32_t HashName(const char* name) {
    uint32_t h = 0x01000193;
    if (name) {
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p)
            h = (h ^ *p) * 0x01000193u;
    }
    return h == 0 ? 1 : h;
}

// Linear probing from hash % kHashSlots, wrapping from 63 to 0. An empty slot proves the name
// absent only because slots are never emptied again; removing entries would break the search.
bool Registry::FindSlot(const char* name, uint32_t* slot) const {
    if (!name) {
        *slot = kHashSlots;
        return false;
    }
    const uint32_t hash = HashName(name);
    uint32_t index = hash % kHashSlots;
    for (uint32_t probes = 0; probes < kHashSlots; ++probes) {
        const HashSlot& entry = slots_[index];
        if (entry.hash == 0) {
            *slot = index;
            return false;
        }
        if (entry.hash == hash && std::strcmp(nodes_[entry.node].name, name) == 0) {
            *slot = index;
            return true;
        }
        index = (index + 1) % kHashSlots;
    }
    *slot = kHashSlots;
    return false;
}

Node* Registry::FindNode(const char* name) const {
    uint32_t slot = 0;
    if (!name || !FindSlot(name, &slot)) return nullptr;
    return const_cast<Node*>(&nodes_[slots_[slot].node]);
}

Node* Registry::GetNode(const char* name) {
    if (!name) return nullptr;
    uint32_t slot = 0;
    if (FindSlot(name, &slot)) return &nodes_[slots_[slot].node];

    const size_t length = std::strlen(name) + 1;
    // Every limit is checked before the first write, so a refusal leaves the stores as they were.
    // The length includes the NUL: with 1010 bytes used, 14 remain and a 13-character name just
    // fits.
    if (slot >= kHashSlots || nodeCount_ >= kMaxNodes || length > kNamePoolSize - poolUsed_) {
        SetDiagnostic("Subsystem registry full: %s\n", name);
        return nullptr;
    }
    char* copy = pool_ + poolUsed_;
    std::memcpy(copy, name, length);
    poolUsed_ += static_cast<uint32_t>(length);

    const uint16_t index = static_cast<uint16_t>(nodeCount_++);
    nodes_[index] = Node{copy, index, 0, &NoOp, 0, nullptr};
    slots_[slot] = HashSlot{HashName(name), index};
    ++hashCount_;
    return &nodes_[index];
}

// Using a stopped subsystem again does not bring its callback back; that takes another
// SetShutdown().
bool Registry::Acquire(const char* name) {
    Node* node = GetNode(name);
    if (!node) return false;
    ++node->useCount;
    CheckCycles(node);
    return true;
}

bool Registry::AddDependency(const char* user, const char* used) {
    Node* from = GetNode(user);
    Node* to = GetNode(used);
    if (!from || !to) return false;
    // Points at the link to follow, so after the loop it is the null link where the new edge
    // belongs, even when the list was empty.
    Edge** tail = &from->edges;
    for (; *tail; tail = &(*tail)->next) {
        // A repeated edge succeeds without raising the target's count, and before the capacity
        // check, so it works with a full edge store.
        if ((*tail)->target == to->index) return true;
    }
    if (edgeCount_ >= kMaxEdges) {
        SetDiagnostic("Subsystem registry full: %s\n", user);
        return false;
    }
    Edge* edge = &edges_[edgeCount_++];
    *edge = Edge{to->index, nullptr};
    *tail = edge;
    ++from->dependencyCount;
    ++to->useCount;
    CheckCycles(from);
    return true;
}

bool Registry::Release(const char* name) {
    Node* node = GetNode(name);
    if (!node) return false;
    --node->useCount;
    Sweep();
    return true;
}

bool Registry::SetShutdown(const char* name, ShutdownCallback callback) {
    Node* node = GetNode(name);
    if (!node) return false;
    node->shutdown = callback ? callback : &NoOp;
    return true;
}

// Slots are in hash order, so a used subsystem may be reached before its user. Its count holds it
// back until the user has stopped, and a pass that stopped anything is followed by another. With A
// using B: B at 1 is skipped, A at 0 stops and lowers B to 0, and B stops later.
void Registry::Sweep() {
    bool changed = true;
    while (changed) {
        changed = false;
        for (const HashSlot& slot : slots_) {
            if (slot.hash == 0) continue;
            Node& node = nodes_[slot.node];
            if (!node.shutdown || node.useCount >= 1) continue;
            // Cleared before the call, so a callback that releases again cannot re-enter itself.
            ShutdownCallback callback = node.shutdown;
            node.shutdown = nullptr;
            callback();
            // Uses are given back only after the callback has returned, so what the node uses is
            // still up while it shuts down, even if the callback itself releases something.
            for (Edge* edge = node.edges; edge; edge = edge->next) --nodes_[edge->target].useCount;
            node.edges = nullptr;
            node.dependencyCount = 0;
            changed = true;
        }
    }
}

bool Registry::CheckCycles(const Node* node) {
    if (!node) return false;
    bool visited[kMaxNodes] = {};
    bool onPath[kMaxNodes] = {};
    return Walk(node->index, visited, onPath);
}

// Depth-first search: visited keeps each node to one walk, onPath marks the chain from the start
// to here. An edge back into that chain is a cycle.
bool Registry::Walk(uint16_t index, bool* visited, bool* onPath) {
    visited[index] = true;
    onPath[index] = true;
    bool cycle = false;
    for (const Edge* edge = nodes_[index].edges; edge; edge = edge->next) {
        if (onPath[edge->target]) {
            SetDiagnostic("Cycle involving %s\n", nodes_[index].name);
            cycle = true;
        } else if (!visited[edge->target]) {
            // The walk stands left of ||, so a cycle already found does not skip the remaining
            // branches.
            cycle = Walk(edge->target, visited, onPath) || cycle;
        }
    }
    // Leaving the path keeps shared use from counting as a cycle: with A to B, A to C and B to C,
    // C is met twice but is not on the path the second time.
    onPath[index] = false;
    return cycle;
}

// Replaces the previous text and cuts it to 127 characters.
void Registry::SetDiagnostic(const char* format, const char* name) {
    std::snprintf(diagnostic_, sizeof diagnostic_, format, name);
}

Registry& GlobalRegistry() {
    return g_registry;
}

bool FindSlot(const char* name, uint32_t* slot) {
    return g_registry.FindSlot(name, slot);
}
Node* GetNode(const char* name) {
    return g_registry.GetNode(name);
}
bool Acquire(const char* name) {
    return g_registry.Acquire(name);
}
bool Release(const char* name) {
    return g_registry.Release(name);
}
bool AddDependency(const char* user, const char* used) {
    return g_registry.AddDependency(user, used);
}
bool SetShutdown(const char* name, ShutdownCallback callback) {
    return g_registry.SetShutdown(name, callback);
}
bool CheckCycles(const Node* node) {
    return g_registry.CheckCycles(node);
}

ScopedUse::ScopedUse(const char* name, ShutdownCallback shutdown, Registry& registry)
    : name_(name), registry_(registry) {
    registry_.Acquire(name_);
    registry_.SetShutdown(name_, shutdown);
    registry_.CheckCycles(registry_.FindNode(name_));
}

// Can run other subsystems' callbacks too, since the sweep stops everything this release frees.
ScopedUse::~ScopedUse() {
    registry_.Release(name_);
}

}  // namespace Zelvarn::Using
