#pragma once

#include "core/win32file/file_types.h"

// Every stream the native layer opens is registered until it is closed, so that streams still
// open at shut-down can be reported as leaks.
namespace Zelvarn::File {

// False when the record was already registered.
bool RegisterStream(StreamRecord* record);
// False when it was not registered.
bool UnregisterStream(StreamRecord* record);

// True when no stream is registered; otherwise writes one line per stream to standard error,
//   Leaked Zelvarn::File::StreamRecord 0000559A3C2D1E80 {"path"}
// and answers false.
bool ReportLeakedStreams();

// Reports the leaks and frees the registry; the next registration creates it again.
void ShutdownStreamRegistry();

}  // namespace Zelvarn::File
