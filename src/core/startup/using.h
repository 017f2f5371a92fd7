#pragma once

#include <cstdint>

// A tiny registry of named core subsystems. Each subsystem is a node with a use count, a
// shutdown callback and the list of subsystems it uses. Releasing a use sweeps the registry and
// shuts down every subsystem whose count has fallen below 1, which in turn releases its own
// uses, so users always stop before what they use.
//
// The registry lives in fixed arrays and never allocates. It takes no lock: registrations run
// on the start-up thread (Zelvarn::Startup::Run) and the releases at exit, on one thread.
namespace Zelvarn::Using {

using ShutdownCallback = void (*)();

inline constexpr uint32_t kHashSlots = 64;
inline constexpr uint32_t kMaxNodes = 32;
inline constexpr uint32_t kMaxEdges = 128;
inline constexpr uint32_t kNamePoolSize = 1024;

struct Edge {
    uint16_t target;  // node index of the used subsystem
    Edge* next;
};

struct Node {
    const char* name;  // into the name pool
    uint16_t index;
    int16_t useCount;
    ShutdownCallback shutdown;  // null once it has run
    uint16_t dependencyCount;
    Edge* edges;  // in order of registration
};

struct HashSlot {
    uint32_t hash;  // 0 = empty
    uint16_t node;
};

// One registry: the process has one (the free functions below use it); tests make their own.
class Registry {
  public:
    constexpr Registry() = default;
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // The slot holding the name, or the empty slot where it would go (then false). A slot is a
    // match only when its node's name equals the name, so names that share a hash stay apart.
    // False with *slot = kHashSlots when the table is full and the name is not in it.
    bool FindSlot(const char* name, uint32_t* slot) const;
    // The node of the name, created when absent; null when a store is full (nothing is written).
    Node* GetNode(const char* name);
    // Looks a name up without creating it.
    Node* FindNode(const char* name) const;

    bool Acquire(const char* name);
    bool Release(const char* name);
    bool AddDependency(const char* user, const char* used);
    // Null sets the no-op callback that new nodes have.
    bool SetShutdown(const char* name, ShutdownCallback callback);
    // True when a cycle runs through the node's edges (the diagnostic text is kept).
    bool CheckCycles(const Node* node);

    uint32_t NodeCount() const { return nodeCount_; }
    uint32_t EdgeCount() const { return edgeCount_; }
    uint32_t HashCount() const { return hashCount_; }
    uint32_t PoolUsed() const { return poolUsed_; }
    // The last cycle or capacity text ("Cycle involving %s\n"), empty when none.
    const char* Diagnostic() const { return diagnostic_; }

  private:
    void Sweep();
    bool Walk(uint16_t index, bool* visited, bool* onPath);
    void SetDiagnostic(const char* format, const char* name);

    HashSlot slots_[kHashSlots]{};
    Node nodes_[kMaxNodes]{};
    Edge edges_[kMaxEdges]{};
    char pool_[kNamePoolSize]{};
    uint32_t nodeCount_ = 0;
    uint32_t hashCount_ = 0;
    uint32_t edgeCount_ = 0;
    uint32_t poolUsed_ = 0;
    char diagnostic_[128]{};
};

// The process-wide registry.
Registry& GlobalRegistry();

// h = 0x01000193, then for each byte h = (h ^ b) * 0x01000193; a final 0 becomes 1.
uint32_t HashName(const char* name);

// The functions below work on the process-wide registry. Each answers false (and changes
// nothing) when a name cannot be registered because a store is full.
bool FindSlot(const char* name, uint32_t* slot);
Node* GetNode(const char* name);
bool Acquire(const char* name);
bool Release(const char* name);
bool AddDependency(const char* user, const char* used);
bool SetShutdown(const char* name, ShutdownCallback callback);
bool CheckCycles(const Node* node);

// Holds one use of a subsystem and gives it its shutdown callback; the use is released when the
// holder is destroyed. The name must outlive the holder.
class ScopedUse {
  public:
    ScopedUse(const char* name, ShutdownCallback shutdown, Registry& registry = GlobalRegistry());
    ~ScopedUse();
    ScopedUse(const ScopedUse&) = delete;
    ScopedUse& operator=(const ScopedUse&) = delete;

    const char* name() const { return name_; }

  private:
    const char* name_;
    Registry& registry_;
};

}  // namespace Zelvarn::Using
