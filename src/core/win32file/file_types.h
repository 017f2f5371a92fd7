#pragma once

#include <cstdint>

// The records every layer of the file-layer stack works on: operation numbers, open flags,
// attributes, the per-stream record and the operation record a front end fills.
namespace Zelvarn::File {

// Operation numbers: the byte offset of the handler in a 32-bit table of 32 pointers, so the
// slot is the number divided by 4.
enum Op : uint32_t {
    kOpSupportsSparseFiles = 0,
    kOpSetCwd = 4,
    kOpClose = 8,
    kOpUnsupported = 12,
    kOpGetCwd = 16,
    kOpForEachFile = 20,
    kOpGetKind = 24,
    kOpFlush = 28,
    kOpGetInfo = 32,
    kOpGetFreeSpace = 36,
    kOpGetPosition = 40,
    kOpGetRootLength = 44,
    kOpIsAbsolutePath = 48,
    kOpIsReadOnly = 52,
    kOpGetFullPath = 56,
    kOpCreateDirectory = 60,
    kOpMove = 64,
    kOpCopy = 68,
    kOpOpen = 72,
    kOpRead = 76,
    kOpReadAt = 80,
    kOpRemoveDirectory = 84,
    kOpReopen = 88,
    kOpSetSize = 92,
    kOpSetInfo = 96,
    kOpSeek = 100,
    kOpSetSparse = 104,
    kOpZeroRange = 108,
    kOpDelete = 112,
    kOpWrite = 116,
    kOpWriteAt = 120,
    kOpShutdown = 124,
};

inline constexpr uint32_t kOpCount = 32;
constexpr uint32_t OpSlot(uint32_t op) {
    return op / 4;
}

// Open flags.
enum OpenFlag : uint32_t {
    kOpenRead = 0x0001,
    kOpenWrite = 0x0002,
    kOpenShareRead = 0x0004,
    kOpenShareWrite = 0x0008,
    kOpenWriteThrough = 0x0040,  // write-through without buffering
    kOpenTemporary = 0x0080,
    kOpenCreateAlways = 0x0100,
    kOpenSeekToEnd = 0x0200,  // after opening, the position is the end of the file
    kOpenTruncate = 0x0400,   // create always, as 0x0100
    kOpenCreateNew = 0x0800,  // wins over 0x0100 and 0x0400
    kOpenExisting = 0x1000,   // only when none of 0x0800, 0x0400, 0x0100 is set
    kOpenPreallocateFast = 0x2000,
    kOpenPreallocateSlow = 0x4000,
    kOpenSplitPartial = 0x8000,  // streaming layer: data file plus ".meta"
};

// The combinations in use.
inline constexpr uint32_t kOpenReadExisting = 0x1005;
inline constexpr uint32_t kOpenLockFile = 0x0403;
inline constexpr uint32_t kOpenCopyTarget = 0x0402;
inline constexpr uint32_t kOpenCopyTargetNew = 0x0C02;
inline constexpr uint32_t kOpenPartialData = 0x620F;

// Own attribute bits.
enum Attribute : uint32_t {
    kAttrReadOnly = 0x01,
    kAttrHidden = 0x02,
    kAttrSystem = 0x04,
    kAttrArchive = 0x08,
    kAttrTemporary = 0x10,
    kAttrNormal = 0x20,  // plain file
    kAttrDirectory = 0x40,
};

enum Kind : uint32_t {
    kKindMissing = 0,
    kKindFile = 1,
    kKindFolder = 2,
};

// Set-info mask bits; a handler clears each bit it has done.
enum SetInfoBit : uint32_t {
    kSetAttributes = 0x04,
    kSetWriteTime = 0x10,
};

// Seek origins.
enum Origin : uint32_t {
    kSeekBegin = 0,
    kSeekCurrent = 1,
    kSeekEnd = 2,
};

struct FileInfo {
    const char* name;  // the stream's path; null for path queries of the native layer
    uint32_t reserved0;
    uint64_t size;
    uint64_t compressedSize;  // bytes the file takes on disk
    uint32_t attributes;      // own attribute bits
    uint32_t reserved1;
    int64_t creationTime;  // time values (Zelvarn::Time)
    int64_t lastWriteTime;
    int64_t lastAccessTime;
    uint32_t kind;       // Kind
    uint32_t plainFile;  // 1 when attributes has kAttrNormal
};

inline constexpr int kInvalidHandle = -1;

// One open stream. Allocated zero-filled as one block with its path text; freed by Close.
struct StreamRecord {
    int handle;  // the file descriptor; kInvalidHandle when not usable
    uint32_t openFlags;
    uint8_t infoCurrent;  // info is valid; cleared by writes and size changes
    uint8_t sparse;       // marked sparse (SetSparse)
    FileInfo info;        // its name points at path
    void* streaming;      // the streaming layer's per-stream data; null for plain streams
    char* path;           // as opened, with '/' separators
};

// One entry of a folder enumeration.
struct DirectoryEntry {
    void* context;
    const char* folder;  // as given to ForEachFile
    const char* name;
    bool isFolder;
};

// Answers false to stop the enumeration.
using ForEachCallback = bool (*)(const DirectoryEntry* entry);

// The operation record a front end fills and every handler reads. Results:
//   GetKind              value (Kind)
//   GetFreeSpace         value (bytes)
//   GetPosition, Seek    value (the position)
//   GetRootLength        value (characters)
//   GetInfo              info (points at infoStorage for paths, at the stream's info else)
//   Open                 stream
//   Read..WriteAt        count (bytes done)
//   GetCwd, GetFullPath  text
//   SupportsSparseFiles  result
//   IsAbsolutePath, IsReadOnly: the handler's own answer
struct OpParams {
    uint32_t opcode;
    const char* path;
    const char* path2;  // the target of Move and Copy
    StreamRecord* stream;
    FileInfo* info;
    FileInfo infoStorage;
    uint32_t setInfoMask;
    uint32_t openFlags;
    void* buffer;
    uint32_t count;   // in: bytes asked; out: bytes done
    uint64_t value;   // offset, seek distance, new size; results as above
    uint64_t length;  // ZeroRange
    uint32_t origin;
    char* text;
    int32_t textSize;  // characters, terminator included
    bool recursive;    // CreateDirectory, RemoveDirectory
    bool overwrite;    // Copy
    bool grantAccess;  // CreateDirectory
    bool zeroWhole;    // SetSparse
    bool result;       // SupportsSparseFiles
    ForEachCallback callback;
    void* context;
    bool enumerationFlag;
};

// Fast preallocation states.
enum PreallocateState : uint32_t {
    kPreallocateInitial = 1,
    kPreallocateFastFailed = 2,
    kPreallocateSlowDone = 3,
    kPreallocateFastDone = 4,
    kPreallocateCancelled = 5,
};

// Answers false to cancel.
using PreallocateProgress = bool (*)(uint64_t bytesReached, void* context);

struct PreallocateRequest {
    uint64_t size = 0;
    uint32_t state = kPreallocateInitial;
    PreallocateProgress progress = nullptr;
    void* context = nullptr;
    uint32_t chunkSize = 1'000'000;
    uint8_t cancel = 0;
};

// Error codes of the native layer in the thread's error record, and its message category.
enum ErrorCode : uint32_t {
    kErrorCopySource = 2,
    kErrorOpen = 4,
    kErrorRead = 5,
    kErrorWrite = 6,
    kErrorEndOfFile = 7,  // also: fast preallocation failed
    kErrorInvalid = 8,
    kErrorUnsupported = 9,
    kErrorDiskFull = 11,
};
inline constexpr uint32_t kFileErrorCategory = 1;

}  // namespace Zelvarn::File
