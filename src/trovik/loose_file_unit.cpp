/*
 * Serves file requests from an ordinary file-API stream, at the bottom of a stack: the handlers
 * here answer the request themselves and pass nothing further down. Open attaches a LooseFileState
 * with the stream, path and flags to the file object, and the other handlers fetch it from there.
 * The object's streaming pointer mirrors the state's stream, so open, close and reopen have to
 * change both together.
 */
#include "trovik/loose_file_unit.h"

#include "core/file/file.h"

namespace System_Trovik {
namespace {

namespace File = Zelvarn::File;

LooseFileState* StateOf(const IoRequest* request) {
    return request->file->State<LooseFileState>(kStateLooseFile);
}

// Stored and plain size are the same here, as the bytes are not packed. If the stream gives no
// info, the entry keeps its old sizes.
void TakeSize(FileObject* file, File::StreamRecord* stream) {
    File::FileInfo info{};
    if (File::CopyStreamInfo(stream, &info)) {
        file->entry.storedSize = info.size;
        file->entry.fileSize = info.size;
    }
}

bool LooseOpen(const StackLayer*, IoRequest* request) {
    FileObject* file = request->file;
    const char* path = request->name ? request->name : file->name();
    auto state = std::make_unique<LooseFileState>();
    // The file object is touched only after this succeeds, so a failed open leaves its sizes,
    // position and state as they were.
    if (!File::Open(path, request->apiFlags, &state->stream)) return false;
    state->path = path;
    state->apiFlags = request->apiFlags;
    TakeSize(file, state->stream);
    file->streaming = state->stream;
    file->position = 0;
    file->SetState(kStateLooseFile, std::move(state));
    return true;
}

bool LooseClose(const StackLayer*, IoRequest* request) {
    LooseFileState* state = StateOf(request);
    // Closing an object that has no state counts as success.
    bool ok = true;
    if (state && state->stream) ok = File::Close(state->stream);
    request->file->streaming = nullptr;
    request->file->ClearState(kStateLooseFile);
    return ok;
}

bool LooseRead(const StackLayer*, IoRequest* request) {
    LooseFileState* state = StateOf(request);
    if (!state) return false;
    // The count goes in as the wanted length and comes back as the bytes transferred;
    // request->length changes only on success.
    uint32_t count = request->length;
    if (!File::ReadAt(&count, state->stream, request->buffer, request->position)) return false;
    request->length = count;
    return true;
}

bool LooseWrite(const StackLayer*, IoRequest* request) {
    LooseFileState* state = StateOf(request);
    if (!state) return false;
    uint32_t count = request->length;
    if (!File::WriteAt(&count, state->stream, request->buffer, request->position)) return false;
    request->length = count;
    return true;
}

bool LooseFlush(const StackLayer*, IoRequest* request) {
    LooseFileState* state = StateOf(request);
    return state && File::Flush(state->stream);
}

bool LooseGetSize(const StackLayer*, IoRequest* request) {
    LooseFileState* state = StateOf(request);
    if (!state) return false;
    request->value = File::GetStreamInfo(state->stream)->size;
    return true;
}

bool LooseSetSize(const StackLayer*, IoRequest* request) {
    LooseFileState* state = StateOf(request);
    return state && File::SetSize(state->stream, request->value);
}

bool LooseSeek(const StackLayer*, IoRequest* request) {
    LooseFileState* state = StateOf(request);
    return state &&
           File::Seek(state->stream, static_cast<int64_t>(request->position), File::kSeekBegin);
}

bool LooseReopen(const StackLayer*, IoRequest* request) {
    LooseFileState* state = StateOf(request);
    if (!state) return false;
    if (state->stream) File::Close(state->stream);
    // Both pointers are cleared before the new open, so that a failure leaves null rather than a
    // closed stream.
    state->stream = nullptr;
    request->file->streaming = nullptr;
    if (!File::Open(state->path.c_str(), state->apiFlags, &state->stream)) return false;
    request->file->streaming = state->stream;
    return true;
}

constexpr UnitTable kLooseFileUnit = {
    kUnitLooseFile,
    {&LooseOpen, &LooseClose, &LooseRead, &LooseWrite, &LooseFlush, &LooseGetSize, &LooseSetSize,
     &LooseSeek, &LooseReopen, nullptr, nullptr}};

}  // namespace

const UnitTable& LooseFileUnit() {
    return kLooseFileUnit;
}

}  // namespace System_Trovik
