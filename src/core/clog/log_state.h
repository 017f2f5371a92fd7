#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/clog/string_pool.h"

namespace Zelvarn::Thread {
struct ThreadRecord;
}

// The logger's process-wide state; every field is guarded by the library's lock.
namespace Zelvarn::Log {

inline constexpr int kFileSlots = 16;
inline constexpr int kMinChannels = 6;
// Channels above this are refused rather than grown into a huge table.
inline constexpr int32_t kMaxChannel = 1023;
inline constexpr size_t kHeaderSize = 4096;
inline constexpr size_t kMaxPath = 1024;
inline constexpr size_t kMaxFileName = 1004;

using HeaderBuilder = void (*)(char* buffer, size_t size);

struct FileSlot {
    const char* name;  // the pattern the caller gave, interned
    const char* path;  // the file's full path, interned
    FILE* file;
    int32_t channel;
    uint32_t openedAt;       // TickMilliseconds
    uint32_t lastWrittenAt;  // the same clock
    bool headerWritten;      // the session header went out through this slot
};

// A zero, null or false field falls back to channel 0's value; the two flags act when set on
// either the channel or channel 0.
struct Channel {
    const char* mode = nullptr;
    HeaderBuilder sessionHeader = nullptr;
    HeaderBuilder dayHeader = nullptr;
    bool disabled = false;
    bool noLineStamps = false;
    uint32_t maxOpenMs = 0;
    uint32_t maxIdleMs = 0;
    std::string directory;
    bool filled = false;  // the defaults have been set
};

struct State {
    int32_t state = 0;  // 0 not started, 1 running, -1 shutting down
    int64_t startTime = 0;
    FileSlot slots[kFileSlots]{};
    StringPool pool;
    std::vector<Channel> channels;
    Thread::ThreadRecord* thread = nullptr;
    bool threadStarted = false;
    std::atomic<bool> threadEnded{false};  // set by the thread as it leaves, without the lock
};

// The state; only with the lock held (Lock).
State& GetState();

// Grows the channel table to hold the channel and fills the defaults of channels 0-4.
void EnsureChannels(int32_t channel);

// The channel's values with channel 0's as fallback.
const char* ModeOf(int32_t channel);
uint32_t MaxOpenOf(int32_t channel);
uint32_t MaxIdleOf(int32_t channel);
bool IsDisabled(int32_t channel);
bool HasNoLineStamps(int32_t channel);

// The slot for the pattern: the one with that name, else an empty one, else the least recently
// written one without an open file, else the least recently written one, whose file is closed.
FileSlot* FindFileSlot(const char* pattern);

// The slot's file opened for the pattern, with its header; null when it cannot be opened.
FileSlot* OpenChannelFile(int32_t channel, const char* pattern);

// The file's path into out (kMaxPath + 1 bytes), its folder created; false when it cannot be
// built or does not fit (a cut name would be another file).
bool BuildFileName(int32_t channel, const char* pattern, char* out);

// Closes the files that have been open or idle longer than their channel allows; all of them
// with `all`.
void CloseIdleFiles(bool all);

// "%02d:%02d:%02d.%04d " of the time's UTC hour, minute, second and ten-thousandths.
void WriteLineStamp(FILE* file, int64_t time);

// The header blocks.
void BuildSessionHeader(char* buffer, size_t size);
void BuildDayHeader(char* buffer, size_t size);

// The 32-bit millisecond clock of the slots.
uint32_t NowMs();

// After Shutdown: lets the library start again (tests run several lives in one process).
void ResetForTesting();

}  // namespace Zelvarn::Log
