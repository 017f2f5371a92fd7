// Opens the input as an in-memory archive once with each open flag, enumerates it and loads
// every member, with the core allocator refusing blocks above 64 MiB.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/memory/memory.h"
#include "core/memory/memory_layer.h"
#include "core/startup/startup.h"
#include "trovik/archive_handles.h"
#include "trovik/enumerator.h"
#include "trovik/memory_file.h"
#include "trovik/qfile.h"

namespace {

using namespace Zelvarn::Trovik;
namespace Memory = Zelvarn::Memory;

constexpr uint64_t kAllocationCap = 64ull << 20;
constexpr uint32_t kReadPiece = 1 << 16;
// Bounds the enumeration and the block loop alike, so an input that claims a huge table cannot
// hold up a run.
constexpr uint32_t kMaxNames = 20000;

constexpr uint32_t kOpenFlags[] = {
    0,
    0x8,
    0x10,
    0x20,
    0x40,
    0x80,
    0x100,
    0x200,
    0x400,
    0x800,
    0x1000,
    0x2000,
    0x4000,
    0x8000,
    0x10000,
    0x20000,
    0x400 | 0x800 | 0x40 | 0x80 | 0x100 | 0x200 | 0x1000,
};

// Serves allocation and reallocation. A request of exactly 64 MiB still goes to the next layer;
// one byte more yields a null block and false.
bool Capped(Memory::Layer* layer, Memory::OpParams* params) {
    if (params->size > kAllocationCap) {
        params->block = nullptr;
        return false;
    }
    return Memory::Forward(layer, params);
}

// Splices the cap under the top of the allocator's stack, once it is built. Like the other
// layers it comes from malloc, as the allocator's shutdown frees them all.
void InstallCap() {
    // The throwaway block makes the allocator build its stack before the top is asked for.
    Memory::Free(Memory::Allocate(16, 0, nullptr, "fuzz"));
    Memory::Layer* top = Memory::GetStackTop();
    // The cap goes between the top and the layer below it, so it needs both.
    if (!top || !top->next) return;
    auto* cap = static_cast<Memory::Layer*>(std::calloc(1, sizeof(Memory::Layer)));
    if (!cap) return;
    cap->identity = cap;
    cap->next = top->next;
    cap->handlers[Memory::HandlerIndex(Memory::kOpAllocate)] = &Capped;
    cap->handlers[Memory::HandlerIndex(Memory::kOpReallocate)] = &Capped;
    Memory::InheritHandler(cap);
    // Linked in last, so an allocation never passes through a half-filled layer.
    top->next = cap;
}

bool Setup() {
    Zelvarn::Startup::Run();
    InstallCap();
    GetTrovikSettings().repairDisabled = 1;
    return true;
}

// Stops at a failed read, at the end of the data or once 64 MiB are reached. The total is tested
// before each read, so the last piece may run past that limit.
void ReadAll(HQFILERecord* file) {
    static char buffer[kReadPiece];
    uint64_t total = 0;
    uint32_t done = 0;
    while (total < kAllocationCap && QFileReadFile(file, buffer, sizeof buffer, &done) && done)
        total += done;
}

void Walk(ArchiveHandle archive) {
    // The three masks share their low three bits; the second adds 0x10 and the third 0x8.
    for (uint32_t flags : {0x7u, 0x17u, 0xFu}) {
        Enumerator* enumerator = nullptr;
        if (!QFileOpenArchiveEnumerator(archive, "", flags, &enumerator)) continue;
        char name[kEnumeratorPathSize];
        uint32_t count = 0;
        // Skipped results count too, since continue still runs the increment. That way entries
        // that are not files cannot stretch the loop beyond kMaxNames.
        for (int result;
             (result = enumerator->Next(name, sizeof name)) != kEnumEnd && count < kMaxNames;
             ++count) {
            if (result == kEnumNameTooLong || result == kEnumEndAfterFailedBegin) break;
            if (result != kEnumFile && result != kEnumMarkedMember) continue;
            void* data = nullptr;
            uint32_t size = 0;
            if (QFileLoadFile(archive, name, &data, &size, 1, 0)) QFileUnloadFile(data);
        }
        QFileCloseArchiveEnumerator(enumerator);
    }
    // Every block, listed or not.
    ArchiveRecord* record = GetArchivePtr(archive, false);
    const uint32_t blocks = record ? record->BlockCount() : 0;
    for (uint32_t i = 0; i < blocks && i < kMaxNames; ++i) {
        // A fresh copy for each call, so nothing written through the pointer can disturb the loop
        // counter. The name is empty, leaving the index to pick the block.
        int64_t index = i;
        HQFILERecord* file = nullptr;
        if (QFileOpenFileEx(archive, "", nullptr, 0, &file, &index, -1)) {
            ReadAll(file);
            QFileCloseFile(file);
        }
    }
}

}  // namespace

// Each flag gets its own stream over the same bytes. An archive that does not open only ends that
// pass, while a stream that cannot be created ends the whole input. The archive is closed before
// the stream it was opened from.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = Setup();
    (void)ready;
    for (uint32_t flags : kOpenFlags) {
        HQFILERecord* stream = System_Trovik::OpenMemoryFile(data, size, "fuzz.tvk");
        if (!stream) return 0;
        ArchiveHandle archive = 0;
        if (QFileOpenArchiveFromStream(stream, "fuzz.tvk", 0, flags, &archive)) {
            Walk(archive);
            QFileCloseArchive(archive);
        }
        QFileCloseFile(stream);
    }
    return 0;
}
