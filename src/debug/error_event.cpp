/*
 * Holds the one error event of the process and turns it into texts, handler runs and an exit. A
 * thread claims the event with BeginErrorEvent, fills in its fields and passes it on;
 * HandleErrorEvent then completes the texts, calls the registered handlers in table order and ends
 * the process. The event, its texts and the handler table are static objects guarded by atomics.
 * The formatters append piece by piece to a buffer that must already hold a terminated string.
 */
#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/string/bounded.h"
#include "core/string/path.h"
#include "debug/error_report.h"
#include "debug/error_state.h"
#include "platform/crash/loaded_modules.h"
#include "platform/crash/private_files.h"
#include "platform/crash/process_facts.h"

namespace Zelvarn::Debug {

namespace {

ErrorEvent g_event;
ErrorTexts g_texts;
std::atomic<ErrorEvent*> g_owner{nullptr};
std::atomic<uint32_t> g_ownerThread{0};
std::atomic<int> g_handling{0};
HandlerTable g_handlers;
char g_reportPath[kPathSize];
char g_dumpPath[kPathSize];

// Appends formatted text at the end of what out holds, cut to size.
__attribute__((format(printf, 3, 4))) void AppendFormat(char* out, size_t size, const char* format,
                                                        ...) {
    size_t used = std::strlen(out);
    // With 127 characters in a buffer of 128, 127 + 1 >= 128 holds and the piece is dropped. Past
    // this test size - used is at least 2, so the subtraction cannot wrap.
    if (used + 1 >= size) return;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(out + used, size - used, format, arguments);
    va_end(arguments);
}

}  // namespace

HandlerTable& Handlers() {
    return g_handlers;
}

const char* ReportPath() {
    return g_reportPath;
}

const char* DumpPath() {
    return g_dumpPath;
}

void SetReportPath(const char* path) {
    String::Copy(sizeof g_reportPath, g_reportPath, path);
}

void SetDumpPath(const char* path) {
    String::Copy(sizeof g_dumpPath, g_dumpPath, path);
}

void GetProgramPathParts(char* name, char* path, char* folder) {
    char full[4096];
    // A path of 260 characters or more is dropped whole instead of being cut, because a cut path
    // would name a different file.
    bool fits =
        platform::crash::ReadExecutablePath(full, sizeof full) && std::strlen(full) < kPathSize;
    if (!fits) full[0] = '\0';
    if (path) String::Copy(kPathSize, path, full);
    const char* fileName = String::FindFileName(full);
    if (name) {
        String::Copy(64, name, fileName);
        // Only the last dot is cut at: "setup.v2.exe" becomes "setup.v2".
        if (char* dot = std::strrchr(name, '.')) *dot = '\0';
    }
    if (folder) {
        // In "/opt/setup/Setup" the file name starts at offset 11, so the 11 characters
        // "/opt/setup/" are copied, separator included. The length is below kPathSize, which
        // leaves room for the terminator that memcpy does not add.
        size_t length = static_cast<size_t>(fileName - full);
        std::memcpy(folder, full, length);
        folder[length] = '\0';
    }
}

ErrorEvent* BeginErrorEvent() {
    ErrorEvent* expected = nullptr;
    // One claimant gets through and may reset the shared objects below without a rival. A second
    // claim gets null even from the thread that already owns the event.
    if (!g_owner.compare_exchange_strong(expected, &g_event)) return nullptr;
    g_ownerThread.store(platform::crash::CurrentThreadId());
    // This also empties the title. HandleErrorEvent keeps a title that is already set, so one left
    // from an earlier event would otherwise reappear.
    std::memset(&g_texts, 0, sizeof g_texts);
    g_event = ErrorEvent{};
    g_event.texts = &g_texts;
    return &g_event;
}

void EndErrorEvent(ErrorEvent* event) {
    if (event != &g_event) return;
    // The thread id goes first: once g_owner is null another thread may claim the event, and a
    // later store of 0 would wipe out its id.
    g_ownerThread.store(0);
    g_owner.store(nullptr);
}

uint32_t ErrorEventOwner() {
    return g_ownerThread.load();
}

bool HandleErrorEventOnce(ErrorEvent* event) {
    int expected = 0;
    // A second caller is turned away, not made to wait. A fault raised by a handler on the same
    // thread therefore gets false here instead of recursing or blocking.
    if (!g_handling.compare_exchange_strong(expected, 1)) return false;
    bool handled = HandleErrorEvent(event);
    g_handling.store(0);
    return handled;
}

void MakeTimeStamp(char* out, size_t size) {
    platform::crash::LocalTime now = platform::crash::CurrentLocalTime();
    std::snprintf(out, size, "%04d-%02d-%02d %02d.%02d.%02d", now.year, now.month, now.day,
                  now.hour, now.minute, now.second);
}

void CreateErrorsFolder(ErrorTexts* texts) {
    char errors[kPathSize];
    // MakePrivateFolder answers 0 for success. If the joined path does not fit or the folder is
    // refused, the program folder itself is used.
    if (String::JoinPath(errors, sizeof errors, texts->programFolder, "Errors") &&
        platform::crash::MakePrivateFolder(errors) == 0) {
        String::Copy(sizeof texts->reportsFolder, texts->reportsFolder, errors);
        return;
    }
    String::Copy(sizeof texts->reportsFolder, texts->reportsFolder, texts->programFolder);
}

void FormatShortErrorText(const ErrorEvent& event, char* out, size_t size) {
    if (size == 0) return;
    out[0] = '\0';
    AppendFormat(out, size, "%.127s", event.description ? event.description : "");
    if (event.line > 0) AppendFormat(out, size, "(%u)", static_cast<unsigned>(event.line));
    // Only the low 16 bits are shown: 0x13370001 reads as "error 1".
    AppendFormat(out, size, " : error %u: ", event.code & 0xFFFF);
    AppendFormat(out, size, "%s", event.texts ? event.texts->title : "");
}

void FormatDialogText(const ErrorEvent& event, char* out, size_t size) {
    if (size == 0) return;
    out[0] = '\0';
    const ErrorTexts* texts = event.texts;
    AppendFormat(out, size, "This application has encountered a critical error:\n\n%s\n",
                 texts ? texts->title : "");
    AppendFormat(out, size, "Program:\t%s\n", texts ? texts->programPath : "");
    AppendFormat(out, size, "Exception:\t%s\n", event.description ? event.description : "");
    AppendFormat(out, size, "\n%s\n\n", event.detail ? event.detail : "");
    AppendFormat(out, size, "Crashed Thread:\t0x%08x\n",
                 event.context ? event.context->crashedThreadId : 0u);
}

void FormatReportHeaderText(char* out, size_t size) {
    if (size == 0) return;
    out[0] = '\0';
    const ErrorReportConfig& config = InstalledErrorReportConfig();
    AppendFormat(out, size, "%s: %s (build %d)", config.projectName, config.secondName,
                 config.build);
}

bool MakeReportFileName(const ErrorEvent& event, const char* kind, const char* extension,
                        char* path) {
    char name[kPathSize];
    std::snprintf(name, sizeof name, "%s %s.%s", event.texts ? event.texts->timeStamp : "", kind,
                  extension);
    // The path is both input and output: it holds the folder on entry and the full file name on
    // return, so a caller has to put the folder in again before asking for another name.
    return String::JoinPath(path, kPathSize, path, name);
}

bool HandleErrorEvent(ErrorEvent* event) {
    ErrorTexts* texts = event->texts;
    if (texts) {
        // The order matters: CreateErrorsFolder reads the program folder set here, and the two
        // formatted texts read the title and the program path.
        GetProgramPathParts(texts->programName, texts->programPath, texts->programFolder);
        MakeTimeStamp(texts->timeStamp, sizeof texts->timeStamp);
        CreateErrorsFolder(texts);
        // A title set after the claim is kept. Otherwise code 0x13370001 gives "ERROR #1
        // (0x13370001) Fatal Exception".
        if (!texts->title[0]) {
            std::snprintf(texts->title, sizeof texts->title, "ERROR #%u (0x%08x) %s",
                          event->code & 0xFFFF, event->code, kFatalExceptionTitle);
        }
        FormatShortErrorText(*event, texts->shortText, sizeof texts->shortText);
        platform::crash::WriteDebugOutput(texts->shortText);
        platform::crash::WriteDebugOutput("\n");
        FormatDialogText(*event, texts->dialogText, sizeof texts->dialogText);
    }
    int count = g_handlers.count.load();
    // AddErrorHandler raises the count before it checks the limit, so 16 may be seen for a moment;
    // the clamp keeps the loop inside the table.
    if (count > kMaxErrorHandlers) count = kMaxErrorHandlers;
    for (int i = 0; i < count; ++i) {
        ErrorHandler handler = g_handlers.entries[i].handler.load();
        ErrorFilter filter = g_handlers.entries[i].filter.load();
        // A place is counted before its pointers are stored, so either may still be null here;
        // such an entry is skipped.
        if (handler && filter && filter(event)) handler(event);
    }
    platform::crash::EndProcess(static_cast<int>(event->exitCode));
}

}  // namespace Zelvarn::Debug
