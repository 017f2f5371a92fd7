#include "trovik/deletion_trace.h"

#include <cstdio>

#include "core/file/file.h"
#include "core/string/bounded.h"
#include "trovik/trovik_globals.h"

namespace Zelvarn::Trovik {
namespace {

constexpr uint32_t kAppendFlags = File::kOpenWrite | File::kOpenShareRead | File::kOpenSeekToEnd;

}  // namespace

void WriteDeletionTrace(const char* archiveName) {
    char path[kMaxNameLength + 1];
    {
        TrovikGlobals& globals = GetTrovikGlobals();
        CriticalSectionLock hold(&globals.globalsLock);
        String::Copy(sizeof path, path, globals.settings.deletionTracePath);
    }
    if (!path[0]) return;
    File::StreamRecord* stream = nullptr;
    if (!File::Open(path, kAppendFlags, &stream)) return;
    char line[kMaxNameLength + 64];
    const int length = std::snprintf(line, sizeof line, "Deleting archive '%s'\n", archiveName);
    if (length > 0)
        File::Write(stream, line, static_cast<uint32_t>(std::min<int>(length, sizeof line - 1)));
    static constexpr char kEnd[] = "--------------------------\n";
    File::Write(stream, kEnd, sizeof kEnd - 1);
    File::Close(stream);
}

}  // namespace Zelvarn::Trovik
