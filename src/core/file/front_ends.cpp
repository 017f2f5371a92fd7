/*
 * Turns file calls into operation records, sends them from the top of the layer stack and
 * translates the answer back. The small builders clear a record and set its opcode with a path or
 * stream; the calling function adds its own inputs. Layers answer in the same record, so value,
 * count, info and stream are outputs as well as inputs and are read after a successful dispatch.
 * Shutdown differs: it inspects the stack root itself and frees it at the end.
 */
#include <cstring>

#include "core/file/file.h"

namespace Zelvarn::File {

namespace {

OpParams Params(uint32_t opcode) {
    // The braces initialise the whole record, so layers never see leftover stack bytes in fields a
    // caller does not set. RemoveDirectory depends on this for the recursive flag.
    OpParams params{};
    params.opcode = opcode;
    return params;
}

OpParams PathParams(uint32_t opcode, const char* path) {
    OpParams params = Params(opcode);
    params.path = path;
    return params;
}

OpParams StreamParams(uint32_t opcode, StreamRecord* stream) {
    OpParams params = Params(opcode);
    params.stream = stream;
    return params;
}

bool Dispatch(OpParams& params) {
    return DispatchFromTop(&params);
}

// Has static lifetime, so GetStreamInfo can hand out its address on failure.
const FileInfo kZeroInfo{};

}  // namespace

bool SupportsSparseFiles(const char* path) {
    OpParams params = PathParams(kOpSupportsSparseFiles, path);
    // The dispatch tells whether the query worked and result holds its answer; both must be true.
    return Dispatch(params) && params.result;
}

bool SetCwd(const char* folder) {
    OpParams params = PathParams(kOpSetCwd, folder);
    return Dispatch(params);
}

bool Close(StreamRecord* stream) {
    OpParams params = StreamParams(kOpClose, stream);
    return Dispatch(params);
}

bool GetCwd(char* buffer) {
    // Cleared before the dispatch, so a failure leaves an empty string instead of old text.
    if (buffer) buffer[0] = 0;
    OpParams params = Params(kOpGetCwd);
    params.text = buffer;
    params.textSize = kPathCharacters;
    return Dispatch(params);
}

bool ForEachFile(const char* folder, void* context, ForEachCallback callback, bool flag) {
    OpParams params = PathParams(kOpForEachFile, folder);
    params.context = context;
    params.callback = callback;
    params.enumerationFlag = flag;
    return Dispatch(params);
}

uint32_t GetKind(const char* path) {
    // Answered without a dispatch, so the thread's error record stays as it was.
    if (!path) return kKindMissing;
    OpParams params = PathParams(kOpGetKind, path);
    return Dispatch(params) ? static_cast<uint32_t>(params.value) : kKindMissing;
}

bool Flush(StreamRecord* stream) {
    OpParams params = StreamParams(kOpFlush, stream);
    return Dispatch(params);
}

bool GetInfo(const char* path, FileInfo* out) {
    OpParams params = PathParams(kOpGetInfo, path);
    // The answer goes into storage inside this local record, which ends with the call, so it is
    // copied out below.
    params.info = &params.infoStorage;
    if (!Dispatch(params) || !params.info) return false;
    if (out) *out = *params.info;
    return true;
}

const FileInfo* GetStreamInfo(StreamRecord* stream) {
    // No local storage is offered here, unlike in GetInfo, because the pointer that comes back is
    // returned to the caller and must outlive this record.
    OpParams params = StreamParams(kOpGetInfo, stream);
    if (!Dispatch(params) || !params.info) return &kZeroInfo;
    return params.info;
}

bool CopyStreamInfo(StreamRecord* stream, FileInfo* out) {
    OpParams params = StreamParams(kOpGetInfo, stream);
    if (!Dispatch(params) || !params.info) return false;
    if (out) *out = *params.info;
    return true;
}

uint64_t GetFreeSpace(const char* path) {
    OpParams params = PathParams(kOpGetFreeSpace, path);
    // A full volume also gives 0, so the number alone does not prove a failure.
    return Dispatch(params) ? params.value : 0;
}

uint32_t GetRootLength(const char* path) {
    OpParams params = PathParams(kOpGetRootLength, path);
    return Dispatch(params) ? static_cast<uint32_t>(params.value) : 0;
}

bool IsAbsolutePath(const char* path) {
    OpParams params = PathParams(kOpIsAbsolutePath, path);
    // Here the success of the operation is itself the answer; no field of the record is read.
    return Dispatch(params);
}

bool GetFullPath(const char* path, char* buffer) {
    if (buffer) buffer[0] = 0;
    OpParams params = PathParams(kOpGetFullPath, path);
    params.text = buffer;
    params.textSize = kPathCharacters;
    return Dispatch(params);
}

bool CreateDirectory(const char* path, bool grantAccess) {
    OpParams params = PathParams(kOpCreateDirectory, path);
    params.recursive = true;
    params.grantAccess = grantAccess;
    return Dispatch(params);
}

bool Move(const char* source, const char* target) {
    OpParams params = PathParams(kOpMove, source);
    params.path2 = target;
    return Dispatch(params);
}

bool Open(const char* path, uint32_t openFlags, StreamRecord** stream) {
    OpParams params = PathParams(kOpOpen, path);
    params.openFlags = openFlags;
    // A success without a stream counts as a failure, and the caller's pointer is left alone in
    // both cases.
    if (!Dispatch(params) || !params.stream) return false;
    if (stream) *stream = params.stream;
    return true;
}

bool Read(uint32_t count, StreamRecord* stream, void* buffer) {
    OpParams params = StreamParams(kOpRead, stream);
    params.buffer = buffer;
    params.count = count;
    // The layers put the bytes really read into params.count. Asking for 5 with 3 left before the
    // end gives 3, which differs from 5, so the answer is false.
    return Dispatch(params) && params.count == count;
}

bool ReadAt(uint32_t* count, StreamRecord* stream, void* buffer, uint64_t offset) {
    if (!count) return false;
    OpParams params = StreamParams(kOpReadAt, stream);
    params.buffer = buffer;
    params.count = *count;
    // Positioned reads and writes carry their offset in value, the field that other operations use
    // for sizes or results.
    params.value = offset;
    // Returning here leaves the caller's count at the number asked for.
    if (!Dispatch(params)) return false;
    *count = params.count;
    return true;
}

bool ReadAtAll(uint32_t count, StreamRecord* stream, void* buffer, uint64_t offset) {
    OpParams params = StreamParams(kOpReadAt, stream);
    params.buffer = buffer;
    params.count = count;
    params.value = offset;
    return Dispatch(params) && params.count == count;
}

bool RemoveDirectory(const char* folder) {
    OpParams params = PathParams(kOpRemoveDirectory, folder);
    return Dispatch(params);
}

bool SetNormalAttributes(const char* path) {
    OpParams params = PathParams(kOpSetInfo, path);
    params.info = &params.infoStorage;
    params.infoStorage.attributes = kAttrNormal;
    // The mask names the one field to apply; the times and size in infoStorage were never filled
    // in and must not be taken as new values.
    params.setInfoMask = kSetAttributes;
    return Dispatch(params);
}

bool SetSize(StreamRecord* stream, uint64_t size) {
    OpParams params = StreamParams(kOpSetSize, stream);
    params.value = size;
    // The new size is given as a distance from the start of the file.
    params.origin = kSeekBegin;
    return Dispatch(params);
}

bool SetSparse(StreamRecord* stream, bool zeroWhole) {
    OpParams params = StreamParams(kOpSetSparse, stream);
    params.zeroWhole = zeroWhole;
    return Dispatch(params);
}

bool SetWriteTime(StreamRecord* stream, int64_t time) {
    OpParams params = StreamParams(kOpSetInfo, stream);
    params.info = &params.infoStorage;
    params.infoStorage.lastWriteTime = time;
    params.setInfoMask = kSetWriteTime;
    return Dispatch(params);
}

bool Seek(StreamRecord* stream, int64_t distance, uint32_t origin) {
    OpParams params = StreamParams(kOpSeek, stream);
    // The record has only an unsigned field for this. A distance of -3 travels as 2^64 - 3 and
    // turns back into -3 when read as signed.
    params.value = static_cast<uint64_t>(distance);
    params.origin = origin;
    return Dispatch(params);
}

bool Write(StreamRecord* stream, const void* buffer, uint32_t count) {
    OpParams params = StreamParams(kOpWrite, stream);
    // One non-const buffer field serves both reads and writes, so const has to be cast away here.
    params.buffer = const_cast<void*>(buffer);
    params.count = count;
    // Unlike Read, this does not compare the count afterwards; the dispatch result alone decides.
    return Dispatch(params);
}

bool WriteAt(uint32_t* count, StreamRecord* stream, const void* buffer, uint64_t offset) {
    if (!count) return false;
    OpParams params = StreamParams(kOpWriteAt, stream);
    params.buffer = const_cast<void*>(buffer);
    params.count = *count;
    params.value = offset;
    if (!Dispatch(params)) return false;
    *count = params.count;
    return true;
}

bool WriteAtSimple(uint32_t count, StreamRecord* stream, const void* buffer, uint64_t offset) {
    OpParams params = StreamParams(kOpWriteAt, stream);
    params.buffer = const_cast<void*>(buffer);
    params.count = count;
    params.value = offset;
    return Dispatch(params) && params.count == count;
}

bool Shutdown() {
    LayerRef top = GetStackRoot().Top();
    bool ok = true;
    // With no top layer, or just the bootstrap layer, there is no built stack to shut down; the
    // operation is skipped and the answer stays true.
    if (top && top->table != &BootstrapLayerTable()) {
        OpParams params = Params(kOpShutdown);
        ok = FileDispatch(top.get(), &params);
    }
    // The local reference is dropped first, so it does not keep a layer alive past the freeing of
    // the root.
    top.Release();
    FreeStackRoot();
    return ok;
}

}  // namespace Zelvarn::File
