/*
 * Writes a minidump of the running process, with the file layout built by hand. WriteMinidumpFile
 * reserves room for the header and stream directory, appends each stream's data while noting its
 * file offset, and fills in the reserved front last. Tables and copies live in one Work block of
 * scratch memory that the helpers share. The order matters: the memory map is parsed before any
 * thread is added, because finding a stack needs the regions, and the stacks are complete before
 * they are searched for pointers to further memory.
 */
#include "debug/minidump_writer.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string_view>

#include "debug/minidump_format.h"
#include "platform/crash/loaded_modules.h"
#include "platform/crash/memory_maps.h"
#include "platform/crash/private_files.h"
#include "platform/crash/process_facts.h"
#include "platform/crash/registers.h"
#include "platform/crash/scratch_memory.h"
#include "platform/crash/thread_capture.h"
#include "platform/process/stack_memory.h"

namespace Zelvarn::Debug {

namespace {

namespace md = Minidump;
using platform::crash::MapsRegion;
using platform::crash::Registers;
using platform::crash::ThreadSnapshot;

// One more than the capture can return, for the crashed thread, which is added separately.
constexpr size_t kMaxThreads = platform::crash::kMaxCapturedThreads + 1;
constexpr size_t kMaxModules = 1024;
constexpr size_t kMaxRegions = 16384;
constexpr size_t kMaxIndirectRanges = 4096;
constexpr size_t kMaxUserStreams = 16;
constexpr size_t kMapsBytes = 4 << 20;
// The x86-64 System V ABI lets a function use 128 bytes below its stack pointer without moving it,
// so a live stack is read from that far down.
constexpr uintptr_t kRedZone = 128;
// Around each pointer found on a stack: this much before and after what it points at.
constexpr uintptr_t kIndirectBefore = 256;
constexpr uintptr_t kIndirectAfter = 768;
constexpr size_t kCopyChunk = 64 * 1024;
// A stack pointer that ran off its stack lies at most this far below it (the main thread's
// guard gap, or a worker's guard page, plus one large frame).
constexpr uintptr_t kOverflowReach = 2 << 20;
// Of an overflowed stack, besides the part nearest the stack pointer: its outermost frames.
constexpr size_t kStackTopBytes = 64 * 1024;

// A mapping as a half-open range: end is the first address past it.
struct Region {
    uintptr_t start;
    uintptr_t end;
    bool dataMemory;  // readable and writable: heap, data, anonymous memory, stacks
};

struct Range {
    uintptr_t start;
    uintptr_t end;
};

// The scratch layout of one dump.
struct Work {
    // The text of the memory map. It is used three times: parsed into regions, passed to the
    // thread capture, and written out as a stream.
    char maps[kMapsBytes];
    size_t mapsLength;
    Region regions[kMaxRegions];
    size_t regionCount;
    ThreadSnapshot snapshots[platform::crash::kMaxCapturedThreads];
    // One slot of kDumpStackBytes for each thread the capture can return.
    uint8_t stackCopies[platform::crash::kMaxCapturedThreads * kDumpStackBytes];
    md::Thread threads[kMaxThreads];
    Range stackRanges[kMaxThreads];
    const uint8_t* stackCopyOf[kMaxThreads];  // null: the stack was read live
    size_t threadCount;
    md::Module modules[kMaxModules];
    size_t moduleCount;
    Range indirect[kMaxIndirectRanges];
    size_t indirectCount;
    Range stackTop;  // the top of an overflowed stack, when the dump holds it
    // Sized for the worst case of one stack per thread, one stack top and every indirect range,
    // which is why appending to it needs no bounds check.
    md::MemoryDescriptor memory[kMaxThreads + 1 + kMaxIndirectRanges];
    size_t memoryCount;
    uint8_t chunk[kCopyChunk];
};

// Appends to the dump file; any failed write makes ok false for good.
class DumpFile {
  public:
    explicit DumpFile(int file) : file_(file) {}

    // Starts at the next multiple of 8 and returns that offset, which is what directory entries
    // and descriptors store.
    uint32_t Append(const void* data, size_t size) {
        Align();
        uint32_t rva = static_cast<uint32_t>(offset_);
        Put(data, size);
        return rva;
    }
    // Moves the end forward without writing; the gap is filled later with WriteAt. Reserve(0) just
    // aligns and tells where the next Put will land.
    uint32_t Reserve(size_t size) {
        Align();
        uint32_t rva = static_cast<uint32_t>(offset_);
        offset_ += size;
        return rva;
    }
    // Leaves offset_ alone. After a failure further writes are skipped while offsets keep
    // advancing, so callers need to check ok() just once, at the end.
    void WriteAt(uint32_t rva, const void* data, size_t size) {
        if (ok_ && !platform::crash::WriteAllAt(file_, data, size, rva)) ok_ = false;
    }
    void Put(const void* data, size_t size) {
        if (size == 0) return;
        WriteAt(static_cast<uint32_t>(offset_), data, size);
        offset_ += size;
    }
    uint64_t offset() const { return offset_; }
    // File offsets are stored in 32 bits, so a dump that reaches UINT32_MAX bytes counts as
    // failed: its later offsets would have wrapped.
    bool ok() const { return ok_ && offset_ < UINT32_MAX; }

  private:
    void Align() {
        static const uint8_t zeros[8] = {};
        // At offset 13 the remainder is 5 and the pad 3; at 16 the outer modulo turns 8 into 0.
        size_t pad = (8 - offset_ % 8) % 8;
        if (pad) Put(zeros, pad);
    }

    int file_;
    uint64_t offset_ = 0;
    bool ok_ = true;
};

// A MINIDUMP_STRING of UTF-8 text: its byte count, then UTF-16 with a NUL.
uint32_t AppendString(DumpFile* out, const char* text) {
    uint16_t units[2048];
    size_t count = 0;
    const auto* at = reinterpret_cast<const uint8_t*>(text);
    // Keeps room for a surrogate pair and the NUL: the last pass can start at 2045, fill 2045 and
    // 2046, and leave 2047 for the end. Longer text is cut there.
    while (*at && count + 2 < sizeof units / sizeof units[0]) {
        uint32_t c = *at++;
        // The lead byte tells how many continuation bytes follow. A continuation byte with no lead
        // becomes U+FFFD.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (c >= 0x80 && c < 0xC0) c = 0xFFFD;
        // Strips the length bits from the lead byte. For E2 82 AC, extra is 2 and the mask 0x0F,
        // leaving 2; the two following bytes make it 0x82 and then 0x20AC.
        if (extra) c &= 0x3F >> extra;
        for (int i = 0; i < extra; ++i) {
            // The offending byte is not consumed, so it starts the next character. A NUL also
            // fails this test, which keeps a cut-off sequence from reading past the end of the
            // text.
            if ((*at & 0xC0) != 0x80) {
                c = 0xFFFD;
                break;
            }
            c = c << 6 | (*at++ & 0x3F);
        }
        // Characters beyond 16 bits become a surrogate pair: U+1F600 less 0x10000 is 0xF600, which
        // splits into D83D and DE00.
        if (c >= 0x10000 && c <= 0x10FFFF) {
            c -= 0x10000;
            units[count++] = static_cast<uint16_t>(0xD800 | c >> 10);
            units[count++] = static_cast<uint16_t>(0xDC00 | (c & 0x3FF));
        } else {
            units[count++] = static_cast<uint16_t>(c > 0x10FFFF ? 0xFFFD : c);
        }
    }
    units[count] = 0;
    // The stored length leaves out the NUL, though the NUL is written.
    uint32_t bytes = static_cast<uint32_t>(count * 2);
    uint32_t rva = out->Append(&bytes, sizeof bytes);
    out->Put(units, (count + 1) * 2);
    return rva;
}

// Copies live memory into the file; what cannot be read is written as zeros.
void AppendMemory(DumpFile* out, Work* work, uintptr_t start, size_t size) {
    while (size > 0) {
        size_t piece = size < kCopyChunk ? size : kCopyChunk;
        // A piece that fails is zeroed as a whole, so the file still receives exactly the size
        // that the descriptor states and later offsets stay right.
        if (!platform::process::ReadOwnMemory(start, work->chunk, piece)) {
            std::memset(work->chunk, 0, piece);
        }
        out->Put(work->chunk, piece);
        start += piece;
        size -= piece;
    }
}

void ToContext(const Registers& r, md::ContextAmd64* c) {
    std::memset(c, 0, sizeof *c);
    c->contextFlags = md::kContextControl | md::kContextInteger | md::kContextSegments |
                      md::kContextFloatingPoint;
    c->segCs = r.cs;
    c->segFs = r.fs;
    c->segGs = r.gs;
    c->segSs = r.ss;
    c->eFlags = static_cast<uint32_t>(r.eflags);
    c->rax = r.rax;
    c->rcx = r.rcx;
    c->rdx = r.rdx;
    c->rbx = r.rbx;
    c->rsp = r.rsp;
    c->rbp = r.rbp;
    c->rsi = r.rsi;
    c->rdi = r.rdi;
    c->r8 = r.r8;
    c->r9 = r.r9;
    c->r10 = r.r10;
    c->r11 = r.r11;
    c->r12 = r.r12;
    c->r13 = r.r13;
    c->r14 = r.r14;
    c->r15 = r.r15;
    c->rip = r.rip;
    // Without FPU state the floating-point fields keep the zeros from the memset. With it, MXCSR
    // is also copied to its own field, from byte 24 of the FXSAVE image.
    if (r.hasFpu) {
        std::memcpy(c->fltSave, r.fpu, sizeof c->fltSave);
        std::memcpy(&c->mxCsr, r.fpu + 24, sizeof c->mxCsr);
    }
}

void ParseRegions(Work* work) {
    platform::crash::MapsReader reader({work->maps, work->mapsLength});
    MapsRegion region;
    work->regionCount = 0;
    // Regions past the limit are dropped, and addresses in them then count as unmapped.
    while (work->regionCount < kMaxRegions && reader.Next(&region)) {
        work->regions[work->regionCount++] = {region.start, region.end,
                                              region.readable && region.writable};
    }
}

const Region* RegionOf(const Work& work, uintptr_t address) {
    // The map lists regions in address order.
    const Region* begin = work.regions;
    const Region* end = work.regions + work.regionCount;
    // Finds the first region that ends above the address, then checks that it also starts at or
    // below it. With regions 0x1000-0x2000 and 0x3000-0x4000, address 0x2000 lands on the second
    // one and is rejected, as it lies in the gap.
    const Region* it = std::upper_bound(begin, end, address,
                                        [](uintptr_t a, const Region& r) { return a < r.end; });
    if (it == end || address < it->start) return nullptr;
    return it;
}

// The stack a stack pointer outside readable memory ran off: it went past the stack's end into
// the guard page (a worker thread) or below the mapping (the main thread), so the stack is the
// nearest data region above it. Null when there is none close by.
const Region* OverflowedStack(const Work& work, uintptr_t sp) {
    const Region* end = work.regions + work.regionCount;
    const Region* it = std::upper_bound(work.regions, end, sp,
                                        [](uintptr_t a, const Region& r) { return a < r.end; });
    // The min keeps the unsigned distance at 0 when sp lies inside the region, as in a guard page.
    // With sp 0x800 into a 0x1000-byte guard page, the guard is passed over because it is not data
    // memory, and the stack right above it is 0x800 away and is returned.
    for (; it != end && it->start - std::min(it->start, sp) <= kOverflowReach; ++it)
        if (it->dataMemory && it->start > sp) return it;
    return nullptr;
}

// Writes one thread's context and stack to the file and records them in the tables. A captured
// thread brings a stack copy with its start and size; for the crashed thread stackCopy is null and
// the stack is located from rsp and read live. The thread table itself is written later, once all
// threads are in.
void AddThread(DumpFile* out, Work* work, uint32_t threadId, const Registers& registers,
               const uint8_t* stackCopy, uintptr_t stackStart, size_t stackSize) {
    if (work->threadCount >= kMaxThreads) return;
    md::Thread& thread = work->threads[work->threadCount];
    std::memset(&thread, 0, sizeof thread);
    thread.threadId = threadId;
    md::ContextAmd64 context;
    ToContext(registers, &context);
    thread.threadContext = {sizeof context, out->Append(&context, sizeof context)};
    const Region* overflowed = nullptr;
    if (!stackCopy) {
        // Live memory: from just below the stack pointer to the end of its region.
        stackStart = (registers.rsp - kRedZone) & ~uintptr_t{15};
        stackSize = 0;
        const Region* region = RegionOf(*work, registers.rsp);
        // A guard page is mapped but not writable, so finding a region is not enough; it must be
        // data memory to be the stack.
        if (!region || !region->dataMemory) {
            region = overflowed = OverflowedStack(*work, registers.rsp);
            if (region) stackStart = region->start;
        }
        if (region) {
            // With rsp less than 128 bytes above the region's start, the red zone would reach
            // below the mapping.
            if (stackStart < region->start) stackStart = region->start;
            // A deep stack is cut at its high end, which keeps the frames nearest the stack
            // pointer.
            stackSize = std::min<size_t>(region->end - stackStart, kDumpStackBytes);
        }
    }
    uint32_t rva = out->Reserve(0);
    if (stackCopy) {
        out->Put(stackCopy, stackSize);
    } else {
        AppendMemory(out, work, stackStart, stackSize);
    }
    thread.stack = {stackStart, {static_cast<uint32_t>(stackSize), rva}};
    work->stackRanges[work->threadCount] = {stackStart, stackStart + stackSize};
    work->stackCopyOf[work->threadCount] = stackCopy;
    // A thread whose stack was not found stays in the thread list but adds no empty range to the
    // memory list.
    if (stackSize) work->memory[work->memoryCount++] = thread.stack;
    ++work->threadCount;
    // What the size cap cut off an overflowed stack. Work has room for one such top, so the first
    // overflowed stack takes it. The max keeps it from overlapping the part already written: if 20
    // KiB are left, those 20 are added; if 500 are left, the last 64.
    if (overflowed && stackStart + stackSize < overflowed->end && work->stackTop.end == 0) {
        const uintptr_t topStart =
            std::max(stackStart + stackSize, overflowed->end - kStackTopBytes);
        const size_t topSize = overflowed->end - topStart;
        const uint32_t topRva = out->Reserve(0);
        AppendMemory(out, work, topStart, topSize);
        work->stackTop = {topStart, overflowed->end};
        work->memory[work->memoryCount++] = {topStart, {static_cast<uint32_t>(topSize), topRva}};
    }
}

// True if the half-open range shares at least one byte with a dumped stack. An unset stackTop of
// {0, 0} matches nothing, since no start is below 0.
bool InsideStacks(const Work& work, uintptr_t start, uintptr_t end) {
    if (start < work.stackTop.end && end > work.stackTop.start) return true;
    for (size_t i = 0; i < work.threadCount; ++i) {
        const Range& s = work.stackRanges[i];
        if (start < s.end && end > s.start) return true;
    }
    return false;
}

// Memory that the stacks point at: a window around every pointer into data memory.
void FindIndirectMemory(DumpFile* out, Work* work) {
    work->indirectCount = 0;
    for (size_t t = 0; t < work->threadCount; ++t) {
        const md::MemoryDescriptor& stack = work->threads[t].stack;
        size_t words = stack.memory.dataSize / sizeof(uintptr_t);
        // The limit counts windows before merging. Once it is reached, the remaining words and
        // threads are not searched.
        for (size_t w = 0; w < words && work->indirectCount < kMaxIndirectRanges; ++w) {
            uintptr_t value = 0;
            uintptr_t address = stack.startOfMemoryRange + w * sizeof value;
            // Words come from the copy where there is one, so the pointers followed are those the
            // dumped stack shows.
            if (const uint8_t* copy = work->stackCopyOf[t]) {
                std::memcpy(&value, copy + w * sizeof value, sizeof value);
            } else if (!platform::process::ReadOwnMemory(address, &value, sizeof value)) {
                continue;
            }
            const Region* region = RegionOf(*work, value);
            if (!region || !region->dataMemory) continue;
            // A pointer to 0x5000 gives the window 0x4F00 to 0x5300, then trimmed to its region.
            // The test keeps small values from wrapping below 0.
            uintptr_t start =
                value > kIndirectBefore ? (value - kIndirectBefore) & ~uintptr_t{15} : 0;
            uintptr_t end = value + kIndirectAfter;
            start = std::max(start, region->start);
            end = std::min(end, region->end);
            if (start >= end || InsideStacks(*work, start, end)) continue;
            work->indirect[work->indirectCount++] = {start, end};
        }
    }
    // Sorted by start, a window can overlap or touch just the last merged one, so a single pass is
    // enough.
    std::sort(work->indirect, work->indirect + work->indirectCount,
              [](const Range& a, const Range& b) { return a.start < b.start; });
    size_t merged = 0;
    for (size_t i = 0; i < work->indirectCount; ++i) {
        // 0x4F00-0x5300 and 0x5200-0x5600 become 0x4F00-0x5600. Merging works in place because
        // merged does not overtake i.
        if (merged > 0 && work->indirect[i].start <= work->indirect[merged - 1].end) {
            work->indirect[merged - 1].end =
                std::max(work->indirect[merged - 1].end, work->indirect[i].end);
        } else {
            work->indirect[merged++] = work->indirect[i];
        }
    }
    work->indirectCount = merged;
    for (size_t i = 0; i < merged; ++i) {
        const Range& r = work->indirect[i];
        uint32_t rva = out->Reserve(0);
        AppendMemory(out, work, r.start, r.end - r.start);
        work->memory[work->memoryCount++] = {r.start,
                                             {static_cast<uint32_t>(r.end - r.start), rva}};
    }
}

// Carries the file and the tables through the callback's single void* argument.
struct ModuleState {
    DumpFile* out;
    Work* work;
};

bool AddModule(const platform::crash::LoadedModule& loaded, void* raw) {
    auto* state = static_cast<ModuleState*>(raw);
    Work* work = state->work;
    // A full table or a module without a path is passed over, still answering true.
    if (work->moduleCount >= kMaxModules || !loaded.path[0]) return true;
    md::Module& module = work->modules[work->moduleCount++];
    std::memset(&module, 0, sizeof module);
    module.baseOfImage = loaded.base;
    module.sizeOfImage = static_cast<uint32_t>(loaded.size);
    // The name and build id go into the file during the walk. The module records wait in the
    // table, because the list must be written as one unbroken array.
    module.moduleNameRva = AppendString(state->out, loaded.path);
    if (loaded.buildIdSize > 0) {
        uint32_t signature = md::kCodeViewElfBuildId;
        uint32_t rva = state->out->Append(&signature, sizeof signature);
        // Put and not Append: the id has to follow its signature directly, without padding. A
        // module without a build id keeps a zeroed cvRecord.
        state->out->Put(loaded.buildId, loaded.buildIdSize);
        module.cvRecord = {static_cast<uint32_t>(sizeof signature + loaded.buildIdSize), rva};
    }
    return true;
}

uint32_t AppendSystemInfo(DumpFile* out) {
    platform::crash::MachineFacts facts;
    platform::crash::ReadMachineFacts(&facts);
    // Appended before the structure that refers to it, since the structure needs its offset.
    uint32_t csd = AppendString(out, facts.description);
    md::SystemInfo info;
    std::memset(&info, 0, sizeof info);
    info.processorArchitecture = md::kArchitectureAmd64;
    info.processorLevel = facts.processorLevel;
    info.processorRevision = facts.processorRevision;
    // The field is one byte: 300 processors are stored as 255, where a plain cast would give 44.
    info.numberOfProcessors =
        static_cast<uint8_t>(facts.processorCount > 255 ? 255 : facts.processorCount);
    info.majorVersion = facts.majorVersion;
    info.minorVersion = facts.minorVersion;
    info.buildNumber = facts.buildNumber;
    info.platformId = md::kPlatformLinux;
    info.csdVersionRva = csd;
    std::memcpy(info.vendorId, facts.vendorId, sizeof info.vendorId);
    info.versionInformation = facts.versionInformation;
    info.featureInformation = facts.featureInformation;
    info.amdExtendedCpuFeatures = facts.extendedFeatures;
    return out->Append(&info, sizeof info);
}

}  // namespace

bool WriteMinidumpFile(int file, const MinidumpRequest& request) {
    // The map text alone takes 4 MiB, too much to put on a thread's stack. The block is used
    // without construction, so each count in it is set before its table is read.
    platform::crash::ScratchMemory scratch(sizeof(Work));
    if (!scratch.data()) return false;
    auto* work = static_cast<Work*>(scratch.data());
    DumpFile out(file);

    size_t userCount = 0;
    const char* userTexts[kMaxUserStreams];
    uint32_t userTypes[kMaxUserStreams];
    for (size_t i = 0; i < request.userStreams.size() && userCount < kMaxUserStreams; ++i) {
        if (!request.userStreams[i]) continue;
        userTexts[userCount] = request.userStreams[i];
        // The type follows the slot, not the number of texts kept: a text in slot 3 gets
        // kFirstUserStream + 3 even if the slots before it are null.
        userTypes[userCount++] = md::kFirstUserStream + static_cast<uint32_t>(i);
    }
    const ExceptionPointers* exception = request.exception;
    bool hasException = exception && exception->context;
    // The six are system info, misc info, threads, modules, memory and maps. Space for the
    // directory is reserved from this number, so it must match the entries added below; an
    // exception and one user text make it 8.
    size_t streamCount = 6 + (hasException ? 1 : 0) + userCount;
    md::Directory directory[7 + kMaxUserStreams];
    size_t entry = 0;

    md::Header header{};
    header.signature = md::kSignature;
    header.version = md::kVersion;
    header.numberOfStreams = static_cast<uint32_t>(streamCount);
    header.timeDateStamp = static_cast<uint32_t>(std::time(nullptr));
    header.flags = md::kWithIndirectlyReferencedMemory;
    // Offset 0 is kept for the header, which is written after everything else. A dump broken off
    // before that has no signature at its start.
    out.Reserve(sizeof header);
    header.streamDirectoryRva = out.Reserve(sizeof(md::Directory) * streamCount);

    uint32_t rva = AppendSystemInfo(&out);
    directory[entry++] = {md::kSystemInfoStream, {sizeof(md::SystemInfo), rva}};

    md::MiscInfo misc{};
    misc.sizeOfInfo = sizeof misc;
    misc.flags1 = md::kMiscProcessId;
    misc.processId = platform::crash::CurrentProcessId();
    rva = out.Append(&misc, sizeof misc);
    directory[entry++] = {md::kMiscInfoStream, {sizeof misc, rva}};

    work->mapsLength = platform::crash::ReadSelfMaps(work->maps, kMapsBytes);
    ParseRegions(work);

    // Threads: the crashed one from the exception, the others as they answer the capture.
    work->threadCount = 0;
    work->memoryCount = 0;
    work->stackTop = {0, 0};
    uint32_t crashedContextRva = 0;
    if (hasException) {
        // Added first, so it holds index 0 and is not lost if the thread table fills up. The
        // exception stream later points at this same context.
        AddThread(&out, work, request.crashedThreadId, *exception->context, nullptr, 0, 0);
        crashedContextRva = work->threads[0].threadContext.rva;
    }
    // The crashed thread is already in the table and the writer is the thread running this code.
    // Without an exception the second id is 0, which no Linux thread has.
    uint32_t skip[] = {request.writerThreadId, hasException ? request.crashedThreadId : 0};
    platform::crash::CaptureOptions options;
    options.skip = skip;
    options.skipCount = 2;
    options.stackStorage = work->stackCopies;
    options.stackBytes = kDumpStackBytes;
    options.maps = {work->maps, work->mapsLength};
    size_t captured = platform::crash::CaptureOtherThreads(
        work->snapshots, platform::crash::kMaxCapturedThreads, options);
    for (size_t i = 0; i < captured; ++i) {
        const ThreadSnapshot& s = work->snapshots[i];
        if (!s.captured) continue;
        AddThread(&out, work, s.threadId, s.registers, s.stackCopy, s.stackStart, s.stackSize);
    }
    uint32_t threadCount = static_cast<uint32_t>(work->threadCount);
    rva = out.Append(&threadCount, sizeof threadCount);
    // Put keeps the array directly behind the 4-byte count, where a reader expects it; Append
    // would insert padding. The module and memory lists are written the same way.
    out.Put(work->threads, sizeof(md::Thread) * work->threadCount);
    directory[entry++] = {md::kThreadListStream,
                          {static_cast<uint32_t>(4 + sizeof(md::Thread) * work->threadCount), rva}};

    work->moduleCount = 0;
    ModuleState moduleState{&out, work};
    platform::crash::ForEachLoadedModule(&AddModule, &moduleState);
    uint32_t moduleCount = static_cast<uint32_t>(work->moduleCount);
    rva = out.Append(&moduleCount, sizeof moduleCount);
    out.Put(work->modules, sizeof(md::Module) * work->moduleCount);
    directory[entry++] = {md::kModuleListStream,
                          {static_cast<uint32_t>(4 + sizeof(md::Module) * work->moduleCount), rva}};

    FindIndirectMemory(&out, work);
    // Stacks were recorded in thread order and indirect memory after them; this puts the list in
    // address order. Just the descriptors move, as each carries the file offset of its bytes.
    std::sort(work->memory, work->memory + work->memoryCount,
              [](const md::MemoryDescriptor& a, const md::MemoryDescriptor& b) {
                  return a.startOfMemoryRange < b.startOfMemoryRange;
              });
    uint32_t memoryCount = static_cast<uint32_t>(work->memoryCount);
    rva = out.Append(&memoryCount, sizeof memoryCount);
    out.Put(work->memory, sizeof(md::MemoryDescriptor) * work->memoryCount);
    directory[entry++] = {
        md::kMemoryListStream,
        {static_cast<uint32_t>(4 + sizeof(md::MemoryDescriptor) * work->memoryCount), rva}};

    if (hasException) {
        md::ExceptionStream stream;
        std::memset(&stream, 0, sizeof stream);
        stream.threadId = request.crashedThreadId;
        // Linux dumps name the signal, its code and the faulting address.
        stream.exceptionRecord.exceptionCode = static_cast<uint32_t>(exception->signal);
        stream.exceptionRecord.exceptionFlags = static_cast<uint32_t>(exception->signalCode);
        // A signal sent by a process (abort) has no faulting address.
        stream.exceptionRecord.exceptionAddress =
            exception->signalCode > 0 ? exception->faultAddress : 0;
        stream.threadContext = {sizeof(md::ContextAmd64), crashedContextRva};
        rva = out.Append(&stream, sizeof stream);
        directory[entry++] = {md::kExceptionStream, {sizeof stream, rva}};
    }

    rva = out.Append(work->maps, work->mapsLength);
    directory[entry++] = {md::kLinuxMapsStream, {static_cast<uint32_t>(work->mapsLength), rva}};

    for (size_t i = 0; i < userCount; ++i) {
        // The stream includes the terminating NUL.
        size_t size = std::strlen(userTexts[i]) + 1;
        rva = out.Append(userTexts[i], size);
        directory[entry++] = {userTypes[i], {static_cast<uint32_t>(size), rva}};
    }

    out.WriteAt(0, &header, sizeof header);
    out.WriteAt(header.streamDirectoryRva, directory, sizeof(md::Directory) * entry);
    // Also false when the offsets outgrew 32 bits, even if every write succeeded.
    return out.ok();
}

}  // namespace Zelvarn::Debug
