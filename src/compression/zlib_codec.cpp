/*
 * Runs zlib's deflate and inflate as single calls over whole buffers, with zlib's working memory
 * taken from a CodecArena through two callbacks. Both entry points reset the arena before they set
 * up a stream, and end the stream before the next use. On success *length becomes the output size;
 * on failure it keeps the value passed in.
 */
#include <zlib.h>

#include "compression/codec_arena.h"
#include "compression/codecs.h"

namespace System_QComp {
namespace {

voidpf ArenaAlloc(voidpf opaque, uInt items, uInt size) {
    // Widened first, since the product of two uInt values can wrap at 32 bits.
    const uint64_t bytes = static_cast<uint64_t>(items) * size;
    return static_cast<CodecArena*>(opaque)->Allocate(static_cast<size_t>(bytes));
}

void ArenaFree(voidpf opaque, voidpf address) {
    static_cast<CodecArena*>(opaque)->Free(address);
}

// A window no larger than the input keeps deflate's tables small for small blocks.
int WindowBitsFor(uint32_t length) {
    // For 1,000 bytes the limit passes 256 and 512 and stops at 1024, giving 10 bits. Lengths
    // above 16,384 get the cap of 15.
    int bits = 8;
    for (uint32_t limit = 256; bits < 15 && length > limit; limit <<= 1) ++bits;
    return bits;
}

z_stream ArenaStream(CodecArena& arena) {
    z_stream stream{};
    stream.zalloc = ArenaAlloc;
    stream.zfree = ArenaFree;
    stream.opaque = &arena;
    return stream;
}

}  // namespace

int ZlibLevelForPass(int level) {
    if (level == 1) return 9;
    if (level == 2) return 1;
    return Z_DEFAULT_COMPRESSION;
}

void ZlibCompress(void* destination, uint32_t* length, const void* source, uint32_t sourceLength,
                  bool* checksum, int level) {
    if (checksum != nullptr) *checksum = false;
    const uint32_t capacity = *length;
    CodecArena& arena = CodecArena::ForThisThread();
    arena.Reset();
    z_stream stream = ArenaStream(arena);
    if (deflateInit2(&stream, ZlibLevelForPass(level), Z_DEFLATED, WindowBitsFor(sourceLength), 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        return;  // *length stays at the capacity: failed
    }
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(source));
    stream.avail_in = sourceLength;
    stream.next_out = static_cast<Bytef*>(destination);
    stream.avail_out = capacity;
    const int result = deflate(&stream, Z_FINISH);
    if (result == Z_STREAM_END) *length = static_cast<uint32_t>(stream.total_out);
    deflateEnd(&stream);
}

bool ZlibDecompress(void* destination, uint32_t* length, const void* source,
                    uint32_t sourceLength) {
    CodecArena& arena = CodecArena::ForThisThread();
    arena.Reset();
    z_stream stream = ArenaStream(arena);
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(source));
    stream.avail_in = sourceLength;
    // zlib may look at next_in and avail_in during this call, so they are set before it.
    if (inflateInit(&stream) != Z_OK) return false;
    stream.next_out = static_cast<Bytef*>(destination);
    stream.avail_out = *length;
    const int result = inflate(&stream, Z_FINISH);
    // Z_STREAM_END also means the stream's check value matched; truncated input or a short output
    // buffer gives another result.
    const bool ok = result == Z_STREAM_END;
    if (ok) *length = static_cast<uint32_t>(stream.total_out);
    inflateEnd(&stream);
    return ok;
}

}  // namespace System_QComp
