/*
 * Appends one block per call to a log file: the archive's name, the current call stack as one
 * described address per line, and a dashed rule. The log's path comes from the shared settings; an
 * empty path or a file that won't open ends the call quietly.
 */
#include "trovik/deletion_trace.h"

#include <cstdio>

#include "core/file/file.h"
#include "core/string/bounded.h"
#include "debug/call_stack.h"
#include "trovik/trovik_globals.h"

namespace Zelvarn::Trovik {
namespace {

constexpr uint32_t kAppendFlags = File::kOpenWrite | File::kOpenShareRead | File::kOpenSeekToEnd;
constexpr uint32_t kTracedFrames = 16;

void WriteLine(File::StreamRecord* stream, const char* text) {
    File::Write(stream, text, static_cast<uint32_t>(String::Length(text)));
}

}  // namespace

void WriteDeletionTrace(const char* archiveName) {
    char path[kMaxNameLength + 1];
    {
        TrovikGlobals& globals = GetTrovikGlobals();
        // Held just for the copy, so the file writes and address lookups below run without the
        // globals lock.
        CriticalSectionLock hold(&globals.globalsLock);
        String::Copy(sizeof path, path, globals.settings.deletionTracePath);
    }
    if (!path[0]) return;
    File::StreamRecord* stream = nullptr;
    if (!File::Open(path, kAppendFlags, &stream)) return;
    // The fixed text around the name takes 20 characters plus the terminator, so a name of
    // kMaxNameLength still fits whole.
    char line[kMaxNameLength + 64];
    std::snprintf(line, sizeof line, "Deleting archive '%s'\n", archiveName);
    WriteLine(stream, line);
    uintptr_t frames[kTracedFrames];
    // Goes in as the room in frames and is read back as the number of entries to print.
    uint32_t count = kTracedFrames;
    Debug::CaptureCallStack(frames, &count);
    for (uint32_t i = 0; i < count; ++i) {
        char description[kMaxNameLength + 1];
        Debug::DescribeAddress(description, sizeof description, frames[i]);
        std::snprintf(line, sizeof line, "%s\n", description);
        WriteLine(stream, line);
    }
    WriteLine(stream, "--------------------------\n");
    File::Close(stream);
}

}  // namespace Zelvarn::Trovik
