/*
 * Turns a fault into two readable texts and one error event. OnPlatformFault repacks the
 * platform's fault on its own stack and passes it to TopLevelExceptionFilter, which formats the
 * texts into thread-local buffers, claims the event, fills the shared crash context and hands the
 * event to the handlers. The depth counter goes up before any of that, so a second fault on the
 * same thread takes the short path that writes those buffers to a file. The context belongs to no
 * thread and is touched only once BeginErrorEvent has given out an event.
 */
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "debug/error_report.h"
#include "debug/error_state.h"
#include "platform/crash/private_files.h"
#include "platform/crash/process_facts.h"

namespace Zelvarn::Debug {

namespace {

struct NamedCode {
    uint32_t code;
    const char* name;
};

constexpr NamedCode kExceptionNames[] = {
    {0x80000001, "GUARD_PAGE"},
    {0x80000002, "DATATYPE_MISALIGNMENT"},
    {0x80000003, "BREAKPOINT"},
    {0x80000004, "SINGLE_STEP"},
    {0xC0000005, "ACCESS_VIOLATION"},
    {0xC0000006, "IN_PAGE_ERROR"},
    {0xC0000008, "INVALID_HANDLE"},
    {0xC000001D, "ILLEGAL_INSTRUCTION"},
    {0xC0000025, "NONCONTINUABLE_EXCEPTION"},
    {0xC0000026, "INVALID_DISPOSITION"},
    {0xC000008C, "ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008D, "FLT_DENORMAL_OPERAND"},
    {0xC000008E, "FLT_DIVIDE_BY_ZERO"},
    {0xC000008F, "FLT_INEXACT_RESULT"},
    {0xC0000090, "FLT_INVALID_OPERATION"},
    {0xC0000091, "FLT_OVERFLOW"},
    {0xC0000092, "FLT_STACK_CHECK"},
    {0xC0000093, "FLT_UNDERFLOW"},
    {0xC0000094, "INT_DIVIDE_BY_ZERO"},
    {0xC0000095, "INT_OVERFLOW"},
    {0xC0000096, "PRIV_INSTRUCTION"},
    {0xC00000FD, "STACK_OVERFLOW"},
};

// The texts of the fault being handled on this thread, for the note a fault inside the
// handling leaves. Plain thread-local storage: a signal handler reads it without setup.
thread_local int t_filterDepth = 0;
CrashContext g_crashContext;
thread_local char t_description[120];
thread_local char t_detail[256];

// A fault inside the handling: say so in the current folder, and leave the rest to the
// system.
void WriteExceptionFailed() {
    int fd = platform::crash::CreatePrivateFile("exception-failed.txt");
    if (fd < 0) return;
    // The literal lengths are counted by hand (22 characters plus CR and LF make 24), so a changed
    // text needs a changed number. A first fault that died before its texts were formatted leaves
    // both buffers empty, and their pieces have length 0.
    const platform::crash::WritePiece pieces[] = {
        {"Exception handler died\r\n", 24},          {"Original exception:\r\n", 21},
        {t_description, std::strlen(t_description)}, {"\r\n", 2},
        {t_detail, std::strlen(t_detail)},
    };
    platform::crash::WriteAllVector(fd, pieces);
    platform::crash::CloseFile(fd);
}

}  // namespace

void ExceptionName(uint32_t code, char* out, size_t size) {
    if (size == 0) return;
    const char* name = "unknown exception";
    for (const NamedCode& entry : kExceptionNames) {
        if (entry.code == code) name = entry.name;
    }
    std::snprintf(out, size, "%s", name);
}

void FormatExceptionDescription(const ExceptionRecord& record, uint16_t codeSelector, char* out,
                                size_t size) {
    char name[40];
    ExceptionName(record.code, name, sizeof name);
    // Code 0xC0000005 with selector 0x33 and address 0x401000 gives "0xC0000005 (ACCESS_VIOLATION)
    // at 0033:0000000000401000".
    std::snprintf(out, size, "0x%08X (%s) at %04X:%016" PRIXPTR, record.code, name, codeSelector,
                  record.address);
}

void FormatExceptionDetail(const ExceptionRecord& record, char* out, size_t size) {
    if (size == 0) return;
    out[0] = '\0';
    // Any other code or parameter count leaves the empty string set above, so the caller can use
    // the text either way.
    if (record.code != kExceptionAccessViolation || record.parameterCount != 2) return;
    // For an access violation the first parameter is the kind of access and the second the address
    // it touched.
    const char* what = record.parameters[0] == 0   ? "read"
                       : record.parameters[0] == 8 ? "executed"
                                                   : "written";
    std::snprintf(out, size,
                  "The instruction at \"0x%016" PRIXPTR "\" referenced memory at \"0x%016" PRIXPTR
                  "\".\nThe memory could not be %s.",
                  record.address, record.parameters[1], what);
}

int32_t TopLevelExceptionFilter(ExceptionPointers* pointers) {
    if (t_filterDepth > 0) {
        WriteExceptionFailed();
        return 0;
    }
    ++t_filterDepth;
    ExceptionRecord empty;
    // Without a record the texts come from an all-zero one: "0x00000000 (unknown exception) at
    // 0000:0000000000000000".
    const ExceptionRecord& record = pointers && pointers->record ? *pointers->record : empty;
    uint16_t selector = pointers && pointers->context ? pointers->context->cs : 0;
    FormatExceptionDescription(record, selector, t_description, sizeof t_description);
    FormatExceptionDetail(record, t_detail, sizeof t_detail);

    ErrorEvent* event = BeginErrorEvent();
    if (!event) {
        // Another thread is reporting and will end the process. Returning would run the
        // faulting instruction again, so this thread waits for that end.
        if (ErrorEventOwner() != platform::crash::CurrentThreadId()) {
            platform::crash::WaitForever();
        }
        // This thread already owns the event, so waiting would be waiting for itself.
        --t_filterDepth;
        return 0;
    }
    CrashContext& context = g_crashContext;
    ClearCrashContext(&context);
    if (pointers && pointers->context) CaptureRegisters(&context, *pointers->context);
    context.crashedThreadId = platform::crash::CurrentThreadId();
    // The pointers are borrowed from the caller's frame; the dump handler reads them through the
    // event, so they must stay valid until HandleErrorEventOnce returns.
    context.exceptionPointers = pointers;
    event->description = t_description;
    event->detail = t_detail;
    event->context = &context;
    HandleErrorEventOnce(event);
    EndErrorEvent(event);
    --t_filterDepth;
    return 0;
}

void OnPlatformFault(platform::crash::FaultInfo& fault) {
    ExceptionRecord record;
    record.code = fault.exception.code;
    record.address = fault.instructionAddress;
    record.parameterCount = fault.exception.parameterCount;
    // Two parameters are all that FormatExceptionDetail reads; the remaining slots stay zero.
    for (uint32_t i = 0; i < record.parameterCount && i < 2; ++i) {
        record.parameters[i] = fault.exception.parameters[i];
    }
    // Record and pointers live in this frame, which lasts until the filter returns and therefore
    // through the whole report.
    ExceptionPointers pointers;
    pointers.record = &record;
    pointers.context = &fault.registers;
    pointers.signal = fault.signal;
    pointers.signalCode = fault.signalCode;
    pointers.faultAddress = fault.faultAddress;
    pointers.signalContext = fault.signalContext;
    TopLevelExceptionFilter(&pointers);
}

}  // namespace Zelvarn::Debug
