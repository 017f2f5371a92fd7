/*
 * Captures stacks and turns their addresses into report lines. The capture functions copy unwound
 * frames into a ThreadStack and stop at the thread's start frame; SymbolizeAddress then fills the
 * symbol part of a FrameRecord, which the formatters print. SymbolizeAddress leaves record->frame
 * alone, so the caller must set the program counter that the formatters show. Other threads pass
 * through one static snapshot array, so calls of CaptureThreadStacks must not overlap.
 */
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/string/bounded.h"
#include "core/string/path.h"
#include "debug/call_stack.h"
#include "debug/dbghelp.h"
#include "debug/report.h"
#include "platform/crash/loaded_modules.h"
#include "platform/crash/process_facts.h"
#include "platform/crash/stack_unwind.h"
#include "platform/crash/symbols.h"
#include "platform/crash/thread_capture.h"

namespace Zelvarn::Debug {

namespace {

// The column where a frame line's symbol starts: the 8-digit address form's 21 characters,
// widened by the 8 digits more of a 64-bit address.
constexpr int kFrameColumn = 29;

// Overwritten by each CaptureThreadStacks call that has room for other threads; the frames are
// copied out before that call returns.
platform::crash::ThreadSnapshot g_snapshots[platform::crash::kMaxCapturedThreads];

// Adds spaces up to the column but keeps room for the NUL. Text already past the column stays as
// it is.
void PadTo(char* out, size_t size, int column) {
    size_t length = std::strlen(out);
    while (length < static_cast<size_t>(column) && length + 1 < size) out[length++] = ' ';
    out[length] = '\0';
}

void Append(char* out, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Append(char* out, size_t size, const char* format, ...) {
    size_t length = std::strlen(out);
    // With room for the NUL alone there is nothing to add. Past this check size - length is at
    // least 2, so it can't wrap, and vsnprintf cuts what does not fit.
    if (length + 1 >= size) return;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(out + length, size - length, format, arguments);
    va_end(arguments);
}

// Copies frames up to the first thread start frame, which is dropped with whatever follows it.
// Each exact flag goes to the same index as its frame, where the symbol lookup later expects it.
void StoreFrames(ThreadStack* out, const platform::crash::UnwoundFrame* frames, size_t count) {
    out->count = 0;
    for (size_t i = 0; i < count && out->count < kMaxCapturedFrames; ++i) {
        if (IsThreadStartFrame(frames[i].pc)) break;
        CapturedFrame& frame = out->stack.frames[out->count];
        frame.programCounter = frames[i].pc;
        frame.frameAddress = frames[i].fp;
        frame.stackAddress = frames[i].sp;
        frame.valid = 1;
        out->exact[out->count] = frames[i].exact;
        ++out->count;
    }
}

void ClearThreadStack(ThreadStack* out) {
    ClearCapturedStack(&out->stack);
    out->count = 0;
    std::memset(out->exact, 0, sizeof out->exact);
}

}  // namespace

// Clears the symbol fields first, so each early return leaves empty strings and zeros for what is
// not known. The formatters take an empty symbolName to mean that there is no symbol.
void SymbolizeAddress(FrameRecord* record, uintptr_t address) {
    record->moduleName[0] = '\0';
    record->symbolName[0] = '\0';
    record->displacement = 0;
    record->sourceFile[0] = '\0';
    record->line = 0;
    DbgHelpSection section;
    platform::crash::AddressSymbol symbol;
    if (!platform::crash::SymbolSessionOpen() ||
        !platform::crash::LookupAddress(address, &symbol)) {
        // Without symbols the module is still known from the loader.
        platform::crash::LoadedModule module;
        if (platform::crash::FindLoadedModule(address, &module)) {
            String::Copy(sizeof record->moduleName, record->moduleName,
                         String::FindFileName(module.path));
        }
        return;
    }
    String::Copy(sizeof record->moduleName, record->moduleName,
                 String::FindFileName(symbol.modulePath));
    ModuleRecord module;
    // A module with a build stamp keeps only its name here, so its frames are printed in the
    // DBG-ADDR form.
    if (symbol.moduleBase && ReadModuleInfo(symbol.moduleBase, &module) &&
        module.stampBuildId != 0) {
        return;
    }
    String::Copy(sizeof record->symbolName, record->symbolName, symbol.symbol);
    // The record has 32 bits: a larger displacement is held at UINT32_MAX, as a plain cast would
    // wrap it to a small number that looks real.
    record->displacement =
        symbol.displacement > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(symbol.displacement);
    String::Copy(sizeof record->sourceFile, record->sourceFile,
                 String::FindFileName(symbol.sourceFile));
    record->line = symbol.line;
}

void FormatDbgAddrLine(const FrameRecord& record, char* out, size_t size) {
    std::snprintf(out, size, "DBG-ADDR<%016" PRIXPTR ">(\"%s\")", record.frame.programCounter,
                  record.moduleName);
}

// Example: "000000000040100A a.out" has 22 characters, so 7 spaces bring it to 29 and the symbol
// follows after its own leading space. By then the line is past the column, so the source part is
// set off by a single space.
void FormatFrameLine(const FrameRecord& record, char* out, size_t size) {
    if (!record.symbolName[0]) {
        FormatDbgAddrLine(record, out, size);
        return;
    }
    std::snprintf(out, size, "%016" PRIXPTR " %s", record.frame.programCounter, record.moduleName);
    if (record.symbolName[0] || record.displacement > 0) {
        PadTo(out, size, kFrameColumn);
        Append(out, size, " %s+%u", record.symbolName, record.displacement);
    }
    if (record.sourceFile[0] || record.line > 0) {
        PadTo(out, size, kFrameColumn);
        Append(out, size, " (%s,%u)", record.sourceFile, record.line);
    }
}

void CaptureCrashStack(ThreadStack* out, const CrashContext& context) {
    ClearThreadStack(out);
    out->stack.threadId = context.crashedThreadId;
    const ExceptionPointers* pointers = context.exceptionPointers;
    if (pointers && pointers->signalContext) {
        platform::crash::UnwoundFrame frames[kMaxCapturedFrames];
        // The signal context decides: even when unwinding it yields no frames, the plain registers
        // are not tried.
        StoreFrames(out, frames,
                    platform::crash::UnwindFromContext(pointers->signalContext, frames,
                                                       kMaxCapturedFrames));
        return;
    }
    // With no instruction pointer there is nowhere to start; the stack stays empty but keeps its
    // thread id.
    if (context.instructionPointer == 0) return;
    StackStart start{};
    start.threadId = context.crashedThreadId;
    start.instructionPointer = context.instructionPointer;
    start.framePointer = context.framePointer;
    start.stackPointer = context.stackPointer;
    out->count = CaptureStack50(&out->stack, &start);
    // Only the first frame holds the instruction itself. The callers above it hold return
    // addresses, and their flags stay false from ClearThreadStack.
    if (out->count > 0) out->exact[0] = true;
}

int CaptureThreadStacks(ThreadStack* stacks, int max) {
    if (!stacks || max <= 0) return 0;
    ClearThreadStack(&stacks[0]);
    stacks[0].stack.threadId = platform::crash::CurrentThreadId();
    platform::crash::UnwoundFrame frames[kMaxCapturedFrames];
    StoreFrames(&stacks[0], frames, platform::crash::UnwindHere(frames, kMaxCapturedFrames, 0));
    int count = 1;
    if (max == 1) return count;
    // The calling thread has used one slot, so a max of 100 leaves room for 99 others, or fewer if
    // the snapshot array is smaller.
    size_t room = static_cast<size_t>(max - 1);
    if (room > platform::crash::kMaxCapturedThreads) room = platform::crash::kMaxCapturedThreads;
    platform::crash::CaptureOptions options;
    size_t captured = platform::crash::CaptureOtherThreads(g_snapshots, room, options);
    for (size_t i = 0; i < captured && count < max; ++i) {
        const platform::crash::ThreadSnapshot& snapshot = g_snapshots[i];
        // A thread that was not captured takes no slot, so the filled stacks stay next to each
        // other.
        if (!snapshot.captured) continue;
        ThreadStack& out = stacks[count++];
        ClearThreadStack(&out);
        out.stack.threadId = snapshot.threadId;
        StoreFrames(&out, snapshot.frames, snapshot.frameCount);
    }
    return count;
}

}  // namespace Zelvarn::Debug
