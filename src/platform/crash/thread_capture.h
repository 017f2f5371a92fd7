#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/crash/registers.h"
#include "platform/crash/stack_unwind.h"

// Capturing the other threads of the process (the stand-in for suspending them and reading
// their contexts): each is interrupted with a signal of its own, records its registers, walks
// its own stack and copies the top of it, then goes on. Works from a signal handler; uses no
// heap.
namespace platform::crash {

inline constexpr size_t kMaxCapturedThreads = 128;
inline constexpr size_t kMaxSnapshotFrames = 64;
// A thread that does not answer within this time counts as one that cannot be suspended.
inline constexpr int kCaptureTimeoutMs = 200;

struct ThreadSnapshot {
    uint32_t threadId = 0;
    bool captured = false;
    Registers registers;
    UnwoundFrame frames[kMaxSnapshotFrames];
    size_t frameCount = 0;
    // The bytes from just below the stack pointer (its red zone included) upwards.
    uintptr_t stackStart = 0;
    size_t stackSize = 0;
    const uint8_t* stackCopy = nullptr;
};

// The ids of the threads of this process, at most max; the count stored.
size_t ListThreadIds(uint32_t* ids, size_t max);

struct CaptureOptions {
    const uint32_t* skip = nullptr;  // thread ids to leave out (the caller always is)
    size_t skipCount = 0;
    // Room for stackBytes of stack per snapshot (max * stackBytes in all), or null for none.
    uint8_t* stackStorage = nullptr;
    size_t stackBytes = 0;
    // The process's memory map, from which a thread finds where its stack ends.
    std::string_view maps;
    int timeoutMs = kCaptureTimeoutMs;
};

// Fills snapshots of the other threads, in the order of ListThreadIds, at most max; the count
// filled. A thread that did not answer keeps captured false. One capture at a time: a call
// made while another runs, or while a thread of an earlier one has still not finished,
// captures nothing.
size_t CaptureOtherThreads(ThreadSnapshot* snapshots, size_t max, const CaptureOptions& options);

}  // namespace platform::crash
