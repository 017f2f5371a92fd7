/*
 * Runs path operations by filling a zeroed OpParams with an opcode and a path and dispatching it
 * to the stack given; results come back in the same structure.
 */
#include "storage/stack_ops.h"

#include "core/file/file.h"

namespace Zelvarn::Storage {

File::StreamRecord* OpenOn(File::Layer* stack, const char* path, uint32_t openFlags) {
    File::OpParams params{};
    params.opcode = File::kOpOpen;
    params.path = path;
    params.openFlags = openFlags;
    if (!File::FileDispatch(stack, &params)) return nullptr;
    return params.stream;
}

bool GetInfoOn(File::Layer* stack, const char* path, File::FileInfo* out) {
    File::OpParams params{};
    params.opcode = File::kOpGetInfo;
    params.path = path;
    params.info = &params.infoStorage;
    // The result is read through params.info, not infoStorage, so a pointer changed during
    // dispatch is followed and a null one counts as failure.
    if (!File::FileDispatch(stack, &params) || !params.info) return false;
    *out = *params.info;
    return true;
}

bool DeleteOn(File::Layer* stack, const char* path) {
    File::OpParams params{};
    params.opcode = File::kOpDelete;
    params.path = path;
    return File::FileDispatch(stack, &params);
}

bool FreeSpaceOn(File::Layer* stack, const char* path, uint64_t* bytes) {
    File::OpParams params{};
    params.opcode = File::kOpGetFreeSpace;
    params.path = path;
    if (!File::FileDispatch(stack, &params)) return false;
    *bytes = params.value;
    return true;
}

// The -1 keeps a failed query apart from an empty stream and never equals a valid expected length.
int64_t StreamLength(File::StreamRecord* stream) {
    File::FileInfo info{};
    if (!File::CopyStreamInfo(stream, &info)) return -1;
    return static_cast<int64_t>(info.size);
}

}  // namespace Zelvarn::Storage
