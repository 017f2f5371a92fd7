/*
 * Builds the text crash report for an error event. ReportHandler settles the path, creates the
 * file and writes the blocks in a fixed order: header and dialog text, keys, stacks, modules and
 * last the raw dump. WriteScrutorBlocks captures the stacks and symbolizes them frame by frame as
 * it writes. Texts and stacks live in static buffers, so two reports must not be built at once;
 * ReportHandler does its work between LockDbgHelp and UnlockDbgHelp.
 */
#include <cstdio>
#include <cstring>

#include "debug/dbghelp.h"
#include "debug/error_report.h"
#include "debug/report.h"
#include "platform/crash/private_files.h"

namespace Zelvarn::Debug {

namespace {

// Counts the thread that writes the report, so at most 99 others are shown.
constexpr int kMaxReportThreads = 100;
constexpr size_t kStackTextSize = 64 * 1024;

char g_assertion[kStackTextSize];
char g_hash[kStackTextSize];
ThreadStack g_crashStack;
ThreadStack g_threadStacks[kMaxReportThreads];

// Appends the text and CRLF when they fit.
void AppendLine(char* text, size_t size, const char* line) {
    size_t used = std::strlen(text);
    size_t length = std::strlen(line);
    // The 3 stands for CR, LF and the NUL that the second copy brings along. A line that does not
    // fit is dropped whole, so the text never ends in half a line.
    if (used + length + 3 > size) return;
    std::memcpy(text + used, line, length);
    std::memcpy(text + used + length, "\r\n", 3);
}

void Symbolize(const ThreadStack& stack, uint32_t index, FrameRecord* record) {
    record->frame = stack.stack.frames[index];
    uintptr_t pc = record->frame.programCounter;
    // A return address is just past its call: look up the call itself.
    bool exact = stack.exact[index];
    SymbolizeAddress(record, exact || pc == 0 ? pc : pc - 1);
    // The lookup was one byte low, so the offset is raised to match the printed address again. For
    // a call that returns to f+15, the lookup at f+14 gives 14 and this makes it 15. Without a
    // symbol there is no offset to correct.
    if (!exact && record->symbolName[0]) ++record->displacement;
}

// A frame without a source file is printed in the DBG-ADDR form even when its symbol is known.
void FrameLine(const FrameRecord& record, char* out, size_t size) {
    if (record.sourceFile[0]) {
        FormatFrameLine(record, out, size);
    } else {
        FormatDbgAddrLine(record, out, size);
    }
}

}  // namespace

void WriteScrutorBlocks(ScrutorReport* report, ErrorEvent* event) {
    WriteKeyBlock(report, "Scrutor.Summary", event->texts ? event->texts->shortText : "");

    // Both buffers still hold the previous report's text, so they are started anew. The hash text
    // gets only addresses and module names, set between two option lines.
    g_assertion[0] = '\0';
    std::snprintf(g_hash, sizeof g_hash, "%s", "DBG-OPTIONS<FunctionsOnly>\r\n");
    CrashContext empty;
    const CrashContext& context = event->context ? *event->context : empty;
    CaptureCrashStack(&g_crashStack, context);
    for (uint32_t i = 0; i < g_crashStack.count; ++i) {
        FrameRecord record;
        Symbolize(g_crashStack, i, &record);
        char dbgAddr[512];
        FormatDbgAddrLine(record, dbgAddr, sizeof dbgAddr);
        char line[1024];
        FrameLine(record, line, sizeof line);
        AppendLine(g_assertion, sizeof g_assertion, line);
        AppendLine(g_hash, sizeof g_hash, dbgAddr);
    }
    AppendLine(g_hash, sizeof g_hash, "DBG-OPTIONS<>");
    WriteKeyBlock(report, "Scrutor.Assertion", g_assertion);
    WriteKeyBlock(report, "Scrutor.HashBlock", g_hash);

    int count = CaptureThreadStacks(g_threadStacks, kMaxReportThreads);
    report->Printf("%s", "");
    report->Printf("Showing %d threads...", count);
    WriteRuleLine(report, '=', 22);
    report->Printf("%s", "");
    for (int i = 0; i < count; ++i) {
        ThreadStack& stack = g_threadStacks[i];
        // The captured stack shows where the crashed thread is now, which for the reporting thread
        // is this very code. It is replaced by the stack of the crash, which keeps the same thread
        // id.
        if (event->context && stack.stack.threadId == event->context->crashedThreadId) {
            CaptureCrashStack(&stack, *event->context);
        }
        report->Printf("%s", "");
        report->Printf("Thread %d/%d - Thread Id: %u", i + 1, count, stack.stack.threadId);
        WriteRuleLine(report, '=', 22);
        report->Printf("%s", "");
        for (uint32_t f = 0; f < stack.count; ++f) {
            FrameRecord record;
            Symbolize(stack, f, &record);
            char line[1024];
            FrameLine(record, line, sizeof line);
            report->Printf("%s", line);
        }
    }
    report->Printf("%s", "");
}

void ReportHandler(ErrorEvent* event) {
    LockDbgHelp();
    char path[kPathSize];
    std::snprintf(path, sizeof path, "%s", event->texts ? event->texts->reportsFolder : "");
    // The path goes in as the folder and comes back as the full file name. If that fails it is
    // emptied, and no file is created.
    if (!MakeReportFileName(*event, "Crash", "txt", path)) path[0] = '\0';
    // Set before the file is created, so the path is known even when creation fails.
    SetReportPath(path);
    int file = path[0] ? platform::crash::CreatePrivateFile(path) : -1;
    if (file >= 0) {
        ScrutorReport report(file);
        const ErrorReportConfig& config = InstalledErrorReportConfig();
        char header[128];
        FormatReportHeaderText(header, sizeof header);
        WriteReportHeader(header, &report);
        WriteTextCrlf(file, event->texts ? event->texts->dialogText : "");
        WriteKeyBlock(&report, "Application", config.application);
        report.WriteLine("");
        char number[16];
        std::snprintf(number, sizeof number, "%d", config.scrutorProjectId);
        WriteKeyBlock(&report, "Scrutor.ProjectId", number);
        WriteKeyBlock(&report, "Scrutor.BuildNumber", config.buildNumber);
        WriteKeyBlock(&report, "Scrutor.Module", config.module);
        WriteKeyBlock(&report, "Scrutor.Platform", config.platform);
        WriteKeyBlock(&report, "Scrutor.Priority", config.priority);
        WriteScrutorBlocks(&report, event);
        WriteModuleBlock(&report);
        report.WriteLine("");
        WriteFullDump(&report, event->context);
        platform::crash::CloseFile(file);
    }
    // Reached with or without a file, as nothing returns early after LockDbgHelp.
    UnlockDbgHelp();
}

}  // namespace Zelvarn::Debug
