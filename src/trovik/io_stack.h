#pragma once

#include <cstdint>

#include "trovik/archive_format.h"

// The I/O stack of members, loose files and archive storage: each unit is a table of
// operations; a stack is built once per unit mask from the units the mask names and shared
// by every file opened with that mask. A layer without an operation is passed over; a unit
// that implements one calls the same operation of the layer below.
namespace System_Trovik {

class FileObject;

enum IoSlot : uint32_t {
    kIoOpen,
    kIoClose,
    kIoRead,
    kIoWrite,
    kIoFlush,
    kIoGetSize,
    kIoSetSize,
    kIoSeek,
    kIoReopen,
    kIoReserved,
    kIoPhysicalSpan,
    kIoSlotCount
};

enum UnitBit : uint32_t {
    kUnitLooseFile = 0x1,
    kUnitMember = 0x2,
    kUnitMemory = 0x4,
    kUnitHash = 0x8,
    kUnitLock = 0x10,
    kUnitUnbuffered = 0x40,
    kUnitBlockCache = 0x80,
    kUnitWriteCheck = 0x100,
    kUnitPatchHeader = 0x200,
    kUnitPatch = 0x400,
    kUnitMd5Verify = 0x4000,
    // In a mask: leave the base-offset unit out. In a built stack's bits: the unit is in.
    kUnitBaseOffset = 0x8000,
};

// Request flags of the units.
enum RequestFlag : uint32_t {
    kRequestWriteMode = 0x4,   // MD5 verification: the member is being written
    kRequestReopen = 0x10000,  // the patch header unit reopens with the bytes it read
};

// One call through a stack, zeroed before use.
struct IoRequest {
    uint32_t operation;  // IoSlot
    FileObject* file;
    const char* name;
    const Zelvarn::Trovik::ArchiveBlockEntry* entry;  // opens
    uint32_t flags;
    uint32_t blockIndex;  // opens
    void* buffer;
    uint64_t position;
    uint32_t length;  // in: bytes asked; out: bytes done
    bool spanFlag;    // span queries: check locality
    // Beyond the fixed fields: the span length (in/out), a size (get size answers it, set
    // size takes it) and the file-API open flags of loose files.
    uint64_t spanLength;
    uint64_t value;
    uint32_t apiFlags;
};

struct StackLayer;
using IoOperation = bool (*)(const StackLayer* layer, IoRequest* request);

// A unit's table.
struct UnitTable {
    uint32_t bit;
    IoOperation operations[kIoSlotCount];
};

// One layer of a built stack; the top layer's bits are the OR of every unit in the stack.
struct StackLayer {
    uint32_t bits;
    const StackLayer* below;
    IoOperation operations[kIoSlotCount];
};

// Runs the request's operation in the first layer from `from` down that has it; the empty
// table at the bottom answers false, except for the physical span, which it answers true.
bool DispatchFrom(const StackLayer* from, IoRequest* request);
inline bool CallBelow(const StackLayer* layer, IoRequest* request) {
    return DispatchFrom(layer->below, request);
}

// The unit tables.
const UnitTable& LooseFileUnit();
const UnitTable& MemberUnit();
const UnitTable& MemoryUnit();
const UnitTable& HashUnit();
const UnitTable& LockUnit();
const UnitTable& UnbufferedUnit();
const UnitTable& BlockCacheUnit();
const UnitTable& WriteCheckUnit();
const UnitTable& Md5VerifyUnit();
const UnitTable& BaseOffsetUnit();

// The stack manager ("System_Trovik::IOStackManager"): registered with the subsystem
// registry on first use; its shutdown frees every stack.
class IOStackManager {
  public:
    // The stack for the mask, built on first request. Null only when memory runs out.
    static const StackLayer* GetStack(uint32_t mask);
    // How many stacks are built (for tests).
    static uint32_t StackCount();
    static void Shutdown();
};

}  // namespace System_Trovik
