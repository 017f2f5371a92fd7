/*
 * Writes the crash dump for an error event that carries exception pointers. MinidumpHandler builds
 * the header and file name and holds the DbgHelp lock around WriteMinidump, which goes through
 * WriteMinidumpOnThread to MinidumpThreadProc, where the file is created and filled. The header of
 * the first call is kept in static storage and goes into later dumps too.
 */
#include <atomic>
#include <cstdint>
#include <cstdio>

#include "core/string/bounded.h"
#include "debug/dbghelp.h"
#include "debug/error_report.h"
#include "debug/minidump.h"
#include "debug/minidump_writer.h"
#include "platform/crash/private_files.h"
#include "platform/crash/process_facts.h"

namespace Zelvarn::Debug {

namespace {

constexpr size_t kMaxUserStreams = 16;

char g_userStreamText[128];
// Slot 0 is the one that gets filled; the null slots are skipped by the dump writer.
const char* g_userStreams[kMaxUserStreams] = {};
std::atomic<bool> g_userStreamsSet{false};
std::atomic<int> g_writers{0};

}  // namespace

void* MinidumpThreadProc(void* raw) {
    const auto* arguments = static_cast<const MinidumpThreadArguments*>(raw);
    intptr_t result = 0;
    int file = platform::crash::CreatePrivateFile(arguments->path);
    if (file >= 0) {
        MinidumpRequest request;
        request.exception = arguments->pointers;
        request.crashedThreadId = arguments->callingThreadId;
        request.userStreams = {arguments->userStreams, arguments->userStreamCount};
        request.writerThreadId = platform::crash::CurrentThreadId();
        // The result travels back through the void* as a plain number, not as an address.
        result = WriteMinidumpFile(file, request) ? 1 : 0;
        platform::crash::CloseFile(file);
    }
    return reinterpret_cast<void*>(result);
}

int WriteMinidumpOnThread(const char* path, ExceptionPointers* pointers) {
    // fetch_add answers the old count: the first caller gets 0 and goes on, a second gets 1, takes
    // its own count back and leaves.
    if (g_writers.fetch_add(1) + 1 != 1) {
        g_writers.fetch_sub(1);
        return 0;
    }
    // The new thread reads this struct from the caller's stack, so RunOnNewThread must not return
    // while it runs.
    MinidumpThreadArguments arguments;
    arguments.path = path;
    arguments.pointers = pointers;
    arguments.callingThreadId = platform::crash::CurrentThreadId();
    arguments.userStreams = g_userStreams;
    arguments.userStreamCount = kMaxUserStreams;
    void* result = nullptr;
    if (!platform::crash::RunOnNewThread(&MinidumpThreadProc, &arguments, &result)) {
        result = nullptr;
    }
    g_writers.fetch_sub(1);
    return static_cast<int>(reinterpret_cast<intptr_t>(result));
}

bool WriteMinidump(const char* header, const char* path, ExceptionPointers* pointers) {
    if (!g_userStreamsSet.exchange(true)) {
        String::Copy(sizeof g_userStreamText, g_userStreamText, header ? header : "");
        g_userStreams[0] = g_userStreamText;
    }
    if (!LoadDbgHelp()) return false;
    return WriteMinidumpOnThread(path, pointers) != 0;
}

void MinidumpHandler(ErrorEvent* event) {
    if (!event->context || !event->context->exceptionPointers) return;
    char header[128];
    FormatReportHeaderText(header, sizeof header);
    char path[kPathSize];
    std::snprintf(path, sizeof path, "%s", event->texts ? event->texts->reportsFolder : "");
    // A failed name still reaches SetDumpPath as an empty path, so no earlier path stays on
    // record.
    if (!MakeReportFileName(*event, "Crash", "dmp", path)) path[0] = '\0';
    SetDumpPath(path);
    if (!path[0]) return;
    LockDbgHelp();
    WriteMinidump(header, path, event->context->exceptionPointers);
    UnlockDbgHelp();
}

}  // namespace Zelvarn::Debug
