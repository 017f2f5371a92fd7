/*
 * Makes a patch member read as the file it produces, and builds the header for one being written.
 * The header unit checks the stored header at open or at the first read or size call, then
 * switches the file to a stack with the patch unit and reopens that unit alone. DeltaOpen finds
 * the sizes, the digests and the base file; DeltaRead collects the chain of bases and applies each
 * level's patch from the bottom up. For a new member, DeltaWrite gathers the whole patch before it
 * stores anything, and DeltaClose completes the block entry. Both paths share the DeltaData kept
 * with the file object.
 */
#include "trovik/patch_member.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "core/hash/md5.h"
#include "patch/patch.h"
#include "patch/patch_chunks.h"
#include "trovik/archive_record.h"
#include "trovik/archive_write.h"
#include "trovik/error_handler.h"
#include "trovik/file_object.h"
#include "trovik/io_handler.h"
#include "trovik/qfile.h"
#include "trovik/repair_on_demand.h"
#include "trovik/trovik_error.h"

namespace System_Trovik {

using namespace Zelvarn::Trovik;

namespace {

// Prefixes for the messages passed to AddArchiveError. Tests compare the message text, so a
// changed name here can break them.
constexpr const char kMetadata[] = "System_Trovik::ReadAndInitializeMetadata";
constexpr const char kDeltaOpen[] = "System_Trovik::delta_open";
constexpr const char kAdjust[] = "System_Trovik::DeltaData::AdjustHandleBlockEntry";
constexpr const char kOpenSource[] = "System_Trovik::DeltaData::OpenSrcFile";
constexpr const char kReadSource[] = "System_Trovik::DeltaData::ReadSource";
constexpr const char kPatchLevel[] = "System_Trovik::DeltaData::PatchLevel";
constexpr const char kIntoBuffer[] = "System_Trovik::DeltaData::PatchIntoBuffer";
constexpr const char kDeltaRead[] = "System_Trovik::DeltaData::Read";
// Also the size of the head buffer in ReadAndInitializeMetadata, so ReadStoredHead must not read
// more than this.
constexpr uint32_t kMetadataBytes = 256;

// Atomic so that the engine and the hook can be replaced while other threads read; PatchLevel
// loads each one once per level.
std::atomic<ApplyPatchFunction> g_apply{&Zelvarn::Patch::ApplyPatch};
std::atomic<PatchAppliedHook> g_hook{nullptr};

// `done` means the header passed its checks and the stack was switched, not that the patch unit
// opened: it stays true when DeltaOpen fails after that.
struct PatchHeaderState : UnitState {
    bool done = false;
};

// One level of a patch chain, kept with the patch member's file object.
struct DeltaData : UnitState {
    const StackLayer* layer = nullptr;  // the patch unit in the file's stack
    // Taken from the patch header when reading, and from the entry's file size when writing. The
    // 28 header bytes are not counted.
    uint32_t patchSize = 0;
    uint8_t patchMd5[16] = {};
    bool haveChunks = false;
    uint32_t sourceSize = 0;
    uint32_t targetSize = 0;
    uint8_t sourceMd5[16] = {};
    uint8_t targetMd5[16] = {};
    // Owned by this state. A base that is a patch member holds its own DeltaData, so closing the
    // top file closes the whole chain.
    HQFILERecord* base = nullptr;
    // Holds the finished file after a read of part of it; valid only while `built` is true.
    ByteArray target;
    bool built = false;
    // Writing: the patch data, kept whole until its header can be made.
    bool writing = false;
    ByteArray data;
    // Bytes gathered so far, which is also the only position the next write may have.
    uint32_t dataBytes = 0;
    // Set once the gathered data has passed its chunk checks and the header is made; DeltaClose
    // refuses to complete the entry without it.
    bool emitted = false;

    ~DeltaData() override {
        if (base) QFileCloseFile(base);
    }
};

uint32_t U32(const uint8_t* bytes) {
    uint32_t value;
    std::memcpy(&value, bytes, 4);
    return value;
}

bool Md5Matches(const void* data, uint64_t size, const uint8_t* expected) {
    uint8_t digest[16];
    Zelvarn::MD5(digest, data, size);
    return std::memcmp(digest, expected, 16) == 0;
}

DeltaData* DeltaOf(FileObject* file) {
    return file ? file->State<DeltaData>(kStatePatch) : nullptr;
}

// The member unit moves the file's position; these reads are the unit's own.
bool ReadBelow(const StackLayer* layer, FileObject* file, void* buffer, uint64_t position,
               uint32_t length) {
    // Saved because the caller's own read position must not change when the patch unit fetches
    // data for itself.
    const uint64_t kept = file->position;
    IoRequest request{};
    request.operation = kIoRead;
    request.file = file;
    request.buffer = buffer;
    request.position = position;
    request.length = length;
    // A short read counts as a failure, so callers never work on a buffer that is only partly
    // filled.
    const bool ok = CallBelow(layer, &request) && request.length == length;
    file->position = kept;
    return ok;
}

bool WriteBelow(const StackLayer* layer, FileObject* file, const void* buffer, uint64_t position,
                uint32_t length) {
    IoRequest request{};
    request.operation = kIoWrite;
    request.file = file;
    request.buffer = const_cast<void*>(buffer);
    request.position = position;
    request.length = length;
    return CallBelow(layer, &request);
}

// The first stored bytes of a member: through a verification object when the archive keeps
// data MD5s, straight from its handler otherwise.
bool ReadStoredHead(FileObject* file, uint8_t* out, uint32_t* length) {
    ArchiveRecord* archive = file->archive.get();
    IOHandler* handler = file->handler();
    if (!archive || !handler) return false;
    *length = static_cast<uint32_t>(std::min<uint64_t>(kMetadataBytes, file->entry.storedSize));
    // Zero means that the archive has no raw chunk digests to check against, so the bytes come
    // straight from the handler.
    if (archive->RawChunkSize() == 0) {
        if (handler->ReadRaw(out, 0, *length)) return true;
        AddArchiveError(kErrorReadFailed, "%s - fail in readFunc ", kMetadata);
        return false;
    }
    FileObject* object =
        FileObject::Create(file->name(), sizeof(TrovikReadHandler), sizeof(TvkErrorHandler));
    if (!object) return false;
    FileRef verifier(object);
    // The verifier is a separate file object with its own copy of the entry, so this read leaves
    // the position, stack and handler of `file` alone.
    object->entry = file->entry;
    object->streaming = file->streaming;
    object->archive = ArchivePtr::Share(archive);
    IoRequest request{};
    request.entry = &object->entry;
    request.value = archive->RawChunkSize();
    if (!object->EmplaceHandler<TrovikReadHandler>(object, archive->storage,
                                                   file->entry.dataPosition) ||
        !object->EmplaceErrorHandler<TvkErrorHandler>() ||
        !object->Open(IOStackManager::GetStack(kUnitMd5Verify), &request) ||
        !object->ReadExact(out, 0, *length)) {
        AddArchiveError(kErrorReadFailed, "%s - fail in Read", kMetadata);
        return false;
    }
    return true;
}

// The layer of the stack that holds the patch unit.
const StackLayer* PatchLayerOf(const StackLayer* top) {
    // A layer above the patch unit may carry its bit too, so the walk goes on until the next layer
    // down lacks the bit.
    for (const StackLayer* layer = top; layer; layer = layer->below) {
        if ((layer->bits & kUnitPatch) && (!layer->below || !(layer->below->bits & kUnitPatch)))
            return layer;
    }
    return nullptr;
}

// Checks the patch header and moves the file to the stack with the patch unit.
bool ReadAndInitializeMetadata(FileObject* file) {
    PatchHeaderState* state = file->State<PatchHeaderState>(kStatePatchHeader);
    if (state && state->done) return true;
    uint8_t head[kMetadataBytes];
    uint32_t length = 0;
    if (!ReadStoredHead(file, head, &length)) return false;
    // The checks below look at bytes 0 to 7. DeltaOpen makes its own test for the full 28 bytes.
    if (length < 8) {
        AddArchiveError(kErrorReadFailed, "%s - read incomplete %d", kMetadata,
                        static_cast<int>(length));
        return false;
    }
    // The header is four fields: its size at 0, the flags at 4, the patch size at 8 and the patch
    // MD5 at 12, 28 bytes in all. Byte 2 is part of the size, and is zero for a size of 28.
    if (head[2] != 0 || U32(head + 4) != kPatchHeaderFlags) {
        AddArchiveError(kErrorPatch, "%s - meta corrupted %u %d", kMetadata, U32(head + 4),
                        static_cast<int>(head[2]));
        return false;
    }
    const StackLayer* stack = IOStackManager::GetStack(file->unitMask | kUnitPatch);
    const StackLayer* patchLayer = PatchLayerOf(stack);
    // Looked up before the file is changed, so a stack without the patch unit leaves the mask and
    // the stack as they were.
    if (!patchLayer) return false;
    file->unitMask |= kUnitPatch;
    file->SetStack(stack);
    if (state) state->done = true;
    IoRequest request{};
    request.operation = kIoOpen;
    request.file = file;
    request.flags = kRequestReopen;
    request.buffer = head;
    request.length = length;
    // Calls the patch unit's open directly instead of sending the request from the top, because
    // the layers below are already open. The head goes along in the request, so DeltaOpen need not
    // read it again.
    return patchLayer->operations[kIoOpen](patchLayer, &request);
}

bool HeaderOpen(const StackLayer* layer, IoRequest* request) {
    // The layers below must be open first, since checking the header reads stored bytes through
    // the file's handler.
    if (!CallBelow(layer, request)) return false;
    FileObject* file = request->file;
    file->SetState(kStatePatchHeader, std::make_unique<PatchHeaderState>());
    // Without either flag the check waits for the first read or size call, so a damaged header
    // does not make this open fail.
    const bool now = (file->openFlags & kFileReadPatchHeader) ||
                     (file->archive && (file->archive->flags & kOpenReadPatchHeaders));
    return !now || ReadAndInitializeMetadata(file);
}

// Reads and sizes go through the patch unit once the header is checked.
bool HeaderPassOn(const StackLayer* layer, IoRequest* request) {
    FileObject* file = request->file;
    PatchHeaderState* state = file->State<PatchHeaderState>(kStatePatchHeader);
    // In the new stack this unit sits above the patch unit and is called again; `done` then lets
    // the request through and keeps it from looping.
    if (state && state->done) return CallBelow(layer, request);
    if (!ReadAndInitializeMetadata(file)) return false;
    // `layer` belongs to the stack the file has just left, so the request starts again from the
    // top of the new one.
    return DispatchFrom(file->stack(), request);
}

constexpr UnitTable kPatchHeaderUnit = {
    kUnitPatchHeader,
    {&HeaderOpen, nullptr, &HeaderPassOn, nullptr, nullptr, &HeaderPassOn, nullptr, nullptr,
     nullptr, nullptr, nullptr}};

// Sizes and digests from the patch's "PTCH" and "MD5_" chunks.
bool LoadChunkData(DeltaData* state, FileObject* file) {
    if (state->haveChunks) return true;
    struct Reader {
        const StackLayer* layer;
        FileObject* file;
    } reader{state->layer, file};
    const Zelvarn::Patch::PositionedRead read = [](void* context, uint64_t position,
                                                   void* destination, uint32_t length) {
        // The search takes a plain function and a context pointer, so the layer and the file
        // travel in `reader`.
        auto* r = static_cast<Reader*>(context);
        return ReadBelow(r->layer, r->file, destination, position, length);
    };
    uint64_t offset = 0;
    Zelvarn::Patch::PatchChunkHeader header{};
    uint8_t chunk[Zelvarn::Patch::kMd5ChunkSize];
    if (!Zelvarn::Patch::FindPatchChunkInFile(read, &reader, state->patchSize, &offset,
                                              Zelvarn::Patch::kChunkPatch, &header) ||
        !ReadBelow(state->layer, file, chunk, offset, Zelvarn::Patch::kPatchChunkSize))
        return false;
    // The fields follow the 8 bytes at the start of the chunk: source size at 8, target size at
    // 12.
    state->sourceSize = U32(chunk + 8);
    state->targetSize = U32(chunk + 12);
    // The second search starts from the beginning again, so the MD5 chunk is found wherever it
    // stands.
    offset = 0;
    if (!Zelvarn::Patch::FindPatchChunkInFile(read, &reader, state->patchSize, &offset,
                                              Zelvarn::Patch::kChunkMd5, &header) ||
        header.size < Zelvarn::Patch::kMd5ChunkSize ||
        !ReadBelow(state->layer, file, chunk, offset, Zelvarn::Patch::kMd5ChunkSize))
        return false;
    // Source digest in bytes 8 to 23, target digest in bytes 24 to 39.
    std::memcpy(state->sourceMd5, chunk + 8, 16);
    std::memcpy(state->targetMd5, chunk + 24, 16);
    // A patch whose source already is its target changes nothing and proves nothing.
    if (std::memcmp(state->sourceMd5, state->targetMd5, 16) == 0) return false;
    state->haveChunks = true;
    return true;
}

// The base file: the same name with the source MD5, in the archives after this one.
bool OpenSrcFile(DeltaData* state, FileObject* file) {
    // The archive recorded as the file's source comes first, then the archive that holds the
    // member. Searching only after it keeps the patch from finding itself as its base.
    const ArchiveHandle after =
        file->sourceArchive ? file->sourceArchive : (file->archive ? file->archive->handle : 0);
    HQFILERecord* base = nullptr;
    if (!after || !QFileOpenFileEx(after, file->name(), state->sourceMd5, kFileAfterArchive, &base,
                                   nullptr, -1)) {
        AddArchiveError(kErrorFileInvalid, "%s - fail to open ", kOpenSource);
        file->patchChainComplete = 0;
        return false;
    }
    state->base = base;
    return true;
}

// Closes the layers below, drops the patch state and leaves the file on the bare stack, so later
// calls no longer reach the patch unit. It returns false in every case, which lets callers return
// its result directly.
bool FailOpen(FileObject* file, const StackLayer* layer, const char* what) {
    AddArchiveError(kErrorPatch, "%s - %s", kDeltaOpen, what);
    AddArchiveError(kErrorPatch, "%s - error and close", kDeltaOpen);
    IoRequest close{};
    close.operation = kIoClose;
    close.file = file;
    CallBelow(layer, &close);
    file->ClearState(kStatePatch);
    file->SetStack(IOStackManager::GetStack(kUnitBaseOffset));
    return false;
}

// System_Trovik::delta_open
bool DeltaOpen(const StackLayer* layer, IoRequest* request) {
    FileObject* file = request->file;
    const bool reopen = request->flags & kRequestReopen;
    auto state = std::make_unique<DeltaData>();
    state->layer = layer;
    // Without the reopen flag this is the normal open from the top of the stack, which the patch
    // unit sees for a member being created.
    if (!reopen) {
        if (!CallBelow(layer, request)) return FailOpen(file, layer, "stack open error");
        // A new patch member: its data comes through writes.
        state->writing = true;
        state->patchSize = static_cast<uint32_t>(file->entry.fileSize);
        file->SetState(kStatePatch, std::move(state));
        return true;
    }
    if (!request->buffer || request->length < kPatchHeaderSize)
        return FailOpen(file, layer, "InitializeDeltaData error");
    const uint8_t* head = static_cast<const uint8_t*>(request->buffer);
    state->patchSize = U32(head + 8);
    std::memcpy(state->patchMd5, head + 12, 16);
    // AdjustHandleBlockEntry: the layers below read the patch data behind the header.
    ArchiveBlockEntry& entry = file->entry;
    if (state->patchSize == 0) {
        AddArchiveError(kErrorInvalidParameter, "%s - m_deltaSize is 0", kAdjust);
        return FailOpen(file, layer, "InitializeDeltaData error");
    }
    // The sum is made in 64 bits, so a patch size near the 32-bit limit cannot wrap and pass the
    // test.
    if (entry.storedSize < kPatchHeaderSize + uint64_t{state->patchSize} || !file->handler())
        return FailOpen(file, layer, "InitializeDeltaData error");
    // With a position of 5000, a stored size of 1028 and a patch size of 1000, the entry becomes
    // position 5028 and both sizes 1000. Position 0 below this unit is then the first byte of
    // patch data.
    entry.dataPosition += kPatchHeaderSize;
    entry.storedSize -= kPatchHeaderSize;
    entry.fileSize = state->patchSize;
    file->handler()->ResetBaseOffset();
    DeltaData* kept = state.get();
    file->SetState(kStatePatch, std::move(state));
    // Such an archive hands out raw patch data, so neither the chunks nor a base file are needed.
    // `haveChunks` stays false, and GetPatchDigests therefore fails for the file.
    if (file->archive && (file->archive->flags & kOpenReadPatchHeaders)) return true;
    if (!LoadChunkData(kept, file)) return FailOpen(file, layer, "InitializeDeltaData error");
    // The result is left aside on purpose: without a base the member still opens and gives its
    // size and digests. A read then fails in CollectChain, which finds `base` null.
    OpenSrcFile(kept, file);
    return true;
}

bool ReadWhole(FileObject* file, ByteArray* out) {
    const int64_t size = file->GetSize();
    // A negative size is a failed size call. An empty file is a valid source and skips the read.
    if (size < 0 || size > UINT32_MAX || !out->Allocate(static_cast<uint64_t>(size), false))
        return false;
    return size == 0 || file->ReadExact(out->data(), 0, static_cast<uint32_t>(size));
}

// The base file of the lowest level, whole, with the level's source MD5.
bool ReadSource(DeltaData* lowest, ByteArray* source) {
    // The second attempt happens only after RepairFileRange reports success on the base. With no
    // base, or with a failed repair, the loop ends after one logged error.
    for (int attempt = 0; attempt < 2; ++attempt) {
        FileObject* base = lowest->base ? lowest->base->file.get() : nullptr;
        if (base && ReadWhole(base, source) &&
            Md5Matches(source->data(), source->size(), lowest->sourceMd5))
            return true;
        AddArchiveError(kErrorReadFailed, "%s - Read source error %u", kReadSource,
                        static_cast<uint32_t>(source->size()));
        if (attempt == 0 && !(lowest->base && RepairFileRange(lowest->base))) break;
    }
    return false;
}

// One level: its patch data applied to the source below it, checked on both sides.
bool PatchLevel(FileObject* level, DeltaData* state, const ByteArray& source, ByteArray* target) {
    ByteArray data;
    bool read = false;
    for (int attempt = 0; attempt < 2 && !read; ++attempt) {
        // The digest from the header covers the patch data alone, so position 0 and `patchSize`
        // give exactly the bytes it was made from.
        read = data.Allocate(state->patchSize, false) &&
               ReadBelow(state->layer, level, data.data(), 0, state->patchSize) &&
               Md5Matches(data.data(), data.size(), state->patchMd5);
        if (read) break;
        AddArchiveError(kErrorReadFailed, "%s - Read delta error %lld %u", kPatchLevel,
                        static_cast<long long>(level->entry.dataPosition), state->patchSize);
        HQFILERecord record{FileRef(level)};
        // As in ReadSource, one successful repair earns one more attempt; a second failure leaves
        // the loop with `read` false.
        if (attempt == 0 && !RepairFileRange(&record)) break;
    }
    if (!read || !target->Allocate(state->targetSize, false)) return false;
    const ApplyPatchFunction apply = g_apply.load();
    // The engine's own success is not enough: the result must also match the target MD5 before the
    // next level may use it as its source.
    if (!apply(data.data(), state->patchSize, target->data(), state->targetSize, source.data(),
               static_cast<uint32_t>(source.size())) ||
        !Md5Matches(target->data(), target->size(), state->targetMd5)) {
        AddArchiveError(kErrorPatch, "%s - PatchLevel error", kIntoBuffer);
        return false;
    }
    // Runs once for each level, so a read through two patches calls it twice, the lower level
    // first.
    if (const PatchAppliedHook hook = g_hook.load())
        hook(target->data(), state->targetSize, data.data(), state->patchSize, state->targetMd5);
    return true;
}

// The levels below: each base that is itself a patch member, its header checked first.
bool CollectChain(FileObject* top, std::vector<std::pair<FileObject*, DeltaData*>>* levels) {
    FileObject* file = top;
    for (DeltaData* state = DeltaOf(file); state; state = DeltaOf(file)) {
        // Levels are stored from the top down. DeltaRead has already found the top's state, so the
        // list has at least one entry, which PatchIntoBuffer relies on.
        levels->emplace_back(file, state);
        if (!state->base) {
            // The mark goes on the top file, the one the caller holds, even when the gap is
            // further down.
            top->patchChainComplete = 0;
            return false;
        }
        FileObject* base = state->base->file.get();
        // A base without the patch header unit is an ordinary file and ends the chain.
        if (!(base->unitMask & kUnitPatchHeader)) return true;
        // The DeltaOf test is needed as well: a header already marked done returns true at once,
        // even when a failed open has cleared the patch state.
        if (!ReadAndInitializeMetadata(base) || !DeltaOf(base)) {
            // The exchange nulls `base` as it is closed, so the destructor does not close it a
            // second time.
            QFileCloseFile(std::exchange(state->base, nullptr));
            top->patchChainComplete = 0;
            return false;
        }
        file = base;
    }
    return true;
}

bool PatchIntoBuffer(FileObject* file, DeltaData* top, uint8_t* output) {
    std::vector<std::pair<FileObject*, DeltaData*>> levels;
    if (!CollectChain(file, &levels)) return false;
    ByteArray source;
    if (!ReadSource(levels.back().second, &source)) return false;
    ByteArray target;
    // Walks the list backwards, from the lowest patch up. With p2 over p1 over a plain base, p1
    // turns the base into the middle file and p2 turns that into the top one; each target becomes
    // the next source.
    for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
        if (!PatchLevel(level->first, level->second, source, &target)) return false;
        source = std::move(target);
    }
    // Checked before the copy because `output` has room for exactly `targetSize` bytes.
    if (source.size() != top->targetSize) return false;
    if (source.size()) std::memcpy(output, source.data(), source.size());
    return Md5Matches(output, top->targetSize, top->targetMd5);
}

bool DeltaRead(const StackLayer* layer, IoRequest* request) {
    FileObject* file = request->file;
    DeltaData* state = DeltaOf(file);
    if (!state || state->writing) return false;
    if (file->archive && (file->archive->flags & kOpenReadPatchHeaders))
        return CallBelow(layer, request);
    const uint64_t size = state->targetSize;
    // A read at the end succeeds with zero bytes and one beyond it fails, without building
    // anything.
    if (request->position >= size) {
        request->length = 0;
        return request->position == size;
    }
    const uint32_t length =
        static_cast<uint32_t>(std::min<uint64_t>(request->length, size - request->position));
    uint8_t* out = static_cast<uint8_t*>(request->buffer);
    if (!state->built) {
        bool ok;
        // A read of the whole file is built straight into the caller's buffer and not kept, which
        // saves a second copy; a later read builds again.
        if (request->position == 0 && length == size) {
            ok = PatchIntoBuffer(file, state, out);
        } else {
            // Any other read builds the whole file once. For a 30000-byte target, 500 bytes at
            // position 1000 cost a full build, and later reads are only copies. `built` stays
            // false on failure, so the next read tries again.
            ok = state->target.Allocate(size, false) &&
                 PatchIntoBuffer(file, state, state->target.data());
            state->built = ok;
        }
        if (!ok) {
            AddArchiveError(kErrorPatch, "%s - PatchIntoAppliedBuffer error %lld %d %llu",
                            kDeltaRead, static_cast<long long>(request->position),
                            static_cast<int>(request->length),
                            static_cast<unsigned long long>(size));
            return false;
        }
        if (!state->built) {
            request->length = length;
            return true;
        }
    }
    std::memcpy(out, state->target.data() + request->position, length);
    request->length = length;
    return true;
}

bool DeltaGetSize(const StackLayer* layer, IoRequest* request) {
    FileObject* file = request->file;
    DeltaData* state = DeltaOf(file);
    if (!state) return false;
    if (state->writing || (file->archive && (file->archive->flags & kOpenReadPatchHeaders)))
        return CallBelow(layer, request);
    request->value = state->targetSize;
    return true;
}

// The patch data of a new member: kept until complete, then stored behind its header.
bool DeltaWrite(const StackLayer* layer, IoRequest* request) {
    FileObject* file = request->file;
    DeltaData* state = DeltaOf(file);
    // Writes must follow one another without gaps and stay within the size given at open; nothing
    // is accepted after the header is made.
    if (!state || !state->writing || state->emitted || request->position != state->dataBytes ||
        request->position + request->length > state->patchSize)
        return false;
    if (state->data.empty() && !state->data.Allocate(state->patchSize, false)) return false;
    std::memcpy(state->data.data() + state->dataBytes, request->buffer, request->length);
    state->dataBytes += request->length;
    if (state->dataBytes < state->patchSize) return true;

    uint64_t offset = 0;
    Zelvarn::Patch::PatchChunkHeader chunk{};
    // The patch chunk must stand at offset 0, and the MD5 chunk must fit whole into the data,
    // since 32 digest bytes are copied from it next.
    if (!Zelvarn::Patch::FindPatchChunkInBuffer(state->data.data(), state->patchSize, &offset,
                                                Zelvarn::Patch::kChunkPatch, &chunk) ||
        offset != 0 ||
        !Zelvarn::Patch::FindPatchChunkInBuffer(state->data.data(), state->patchSize, &offset,
                                                Zelvarn::Patch::kChunkMd5, &chunk) ||
        offset + Zelvarn::Patch::kMd5ChunkSize > state->patchSize) {
        AddArchiveError(kErrorPatch, "%s - not a chunked patch - %s", kDeltaOpen, file->name());
        return false;
    }
    std::memcpy(state->sourceMd5, state->data.data() + offset + 8, 16);
    std::memcpy(state->targetMd5, state->data.data() + offset + 24, 16);
    PatchHeader header{kPatchHeaderSize, kPatchHeaderFlags, state->patchSize, {}};
    Zelvarn::MD5(header.md5, state->data.data(), state->patchSize);
    state->emitted = true;
    // The member below takes the header and the data as one run of bytes.
    file->entry.fileSize = kPatchHeaderSize + uint64_t{state->patchSize};
    // The header takes positions 0 to 27 and the data starts at 28, which matches the file size
    // set just above.
    return WriteBelow(layer, file, &header, 0, kPatchHeaderSize) &&
           WriteBelow(layer, file, state->data.data(), kPatchHeaderSize, state->patchSize);
}

bool DeltaClose(const StackLayer* layer, IoRequest* request) {
    FileObject* file = request->file;
    DeltaData* state = DeltaOf(file);
    bool ok = true;
    if (state && state->writing) {
        // A member whose data is incomplete or failed the chunk checks gets no entry stored, and
        // the close reports failure.
        ok = state->emitted;
        if (ok) {
            // Lookups of a later patch's base go by the MD5 of the file this one makes.
            ArchiveBlockEntry& entry = file->entry;
            // DeltaWrite had added the 28 header bytes for the layers below; the stored entry
            // gives the patch size alone.
            entry.fileSize = state->patchSize;
            entry.patch = 1;
            std::memcpy(entry.md5, state->targetMd5, 16);
            ok = StoreBlockEntry(file);
        }
    }
    file->ClearState(kStatePatch);
    // The call below comes first in the condition, so the lower layers are closed even when `ok`
    // is already false.
    return CallBelow(layer, request) && ok;
}

constexpr UnitTable kPatchUnit = {kUnitPatch,
                                  {&DeltaOpen, &DeltaClose, &DeltaRead, &DeltaWrite, nullptr,
                                   &DeltaGetSize, nullptr, nullptr, nullptr, nullptr, nullptr}};

}  // namespace

const UnitTable& RealPatchHeaderUnit() {
    return kPatchHeaderUnit;
}

const UnitTable& RealPatchUnit() {
    return kPatchUnit;
}

void SetApplyPatchFunction(ApplyPatchFunction apply) {
    // Null brings back the library's function, so PatchLevel can call the loaded pointer without a
    // test.
    g_apply.store(apply ? apply : &Zelvarn::Patch::ApplyPatch);
}

void SetPatchAppliedHook(PatchAppliedHook hook) {
    g_hook.store(hook);
}

bool GetPatchDigests(FileObject* file, uint8_t* sourceMd5, uint8_t* targetMd5) {
    const DeltaData* state = DeltaOf(file);
    if (!state || state->writing || !state->haveChunks) return false;
    std::memcpy(sourceMd5, state->sourceMd5, 16);
    std::memcpy(targetMd5, state->targetMd5, 16);
    return true;
}

}  // namespace System_Trovik
