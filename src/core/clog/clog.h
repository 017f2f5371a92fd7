#pragma once

#include <cstdarg>
#include <cstdint>

// The core library's small printf-style file logger. A caller names a channel, a file-name
// pattern and a format; up to 16 files stay open, each gets a header block when it is opened,
// each line a time-of-day stamp, and the thread "Zelvarn Log Thread" closes files that have
// been open or idle too long. The named subsystem "Zelvarn::Log".
//
// Channels: 0 is the default (files in the program's folder, closed 30 s after opening or
// 15 s after their last line); 1 and 2 close their files at the next pass of the thread; 3 is
// off; 4 writes to no file.
//
// File-name patterns: '/' or '\' separate folders (created as needed); in the file name "%T"
// is the start of the run (yymmdd-hhmmss), "%Y" its day (yymmdd) and "%%" a '%'.
namespace Zelvarn::Log {

void Write(int32_t channel, const char* pattern, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Writes a line under the lock the caller holds (Lock).
void WriteV(int32_t channel, const char* pattern, const char* format, va_list arguments);

// Takes the library's lock, starting the library on first use; false once it is shutting down
// (the lock is not held then).
bool Lock(int32_t channel);
void Unlock();

// The shutdown callback of "Zelvarn::Log": refuses new writers, stops the thread, waits for a
// writer in progress, closes every file and frees the state. Writes after it do nothing.
void Shutdown();

}  // namespace Zelvarn::Log
