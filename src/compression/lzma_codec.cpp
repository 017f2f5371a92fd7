#include <lzma.h>

#include <cstring>

#include "compression/codec_arena.h"
#include "compression/codecs.h"
#include "compression/memory_streams.h"

namespace System_QComp {
namespace {

// Container: one 0 byte, the five property bytes, the uncompressed size as u64 little-endian,
// then the LZMA stream, written without an end marker.
constexpr uint32_t kHeaderSize = 14;
constexpr uint32_t kMaxDictionary = 0x4000000;
constexpr uint8_t kMaxPropertyByte = (4 * 5 + 4) * 9 + 8;  // pb 4, lp 4, lc 8

void* ArenaAlloc(void* opaque, size_t items, size_t size) {
    if (size != 0 && items > SIZE_MAX / size) return nullptr;
    return static_cast<CodecArena*>(opaque)->Allocate(items * size);
}

void ArenaFree(void* opaque, void* address) {
    static_cast<CodecArena*>(opaque)->Free(address);
}

// Releases a reference-counted stream on every path.
template <typename T>
struct StreamRef {
    T* stream;
    ~StreamRef() { stream->Release(); }
    T* operator->() const { return stream; }
};

struct LzmaCoder {
    lzma_stream stream = LZMA_STREAM_INIT;
    ~LzmaCoder() { lzma_end(&stream); }
};

uint32_t DictionaryFor(uint32_t length) {
    if (length == 0) return 1;
    uint32_t size = 1;
    while (size <= length && size < kMaxDictionary) size <<= 1;
    return size;
}

}  // namespace

void LzmaCompress(void* destination, uint32_t* length, const void* source, uint32_t sourceLength,
                  bool* checksum, int /*level*/) {
    if (checksum != nullptr) *checksum = false;
    const uint32_t capacity = *length;
    CodecArena& arena = CodecArena::ForThisThread();
    arena.Reset();
    const lzma_allocator allocator{ArenaAlloc, ArenaFree, &arena};

    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, LZMA_PRESET_DEFAULT)) return;
    options.mode = LZMA_MODE_NORMAL;
    options.nice_len = 64;
    // liblzma refuses dictionaries below 4 KiB; decoders treat smaller ones as 4 KiB anyway.
    const uint32_t dictionary = DictionaryFor(sourceLength);
    options.dict_size = dictionary < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : dictionary;
    options.ext_flags = 0;  // the size travels in the container, so no end marker
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

    uint8_t header[kHeaderSize - 1];
    header[0] = static_cast<uint8_t>((options.pb * 5 + options.lp) * 9 + options.lc);
    for (int i = 0; i < 4; ++i) header[1 + i] = static_cast<uint8_t>(options.dict_size >> (8 * i));
    for (int i = 0; i < 8; ++i)
        header[5 + i] = static_cast<uint8_t>(static_cast<uint64_t>(sourceLength) >> (8 * i));

    StreamRef<CInStreamMemory> in{new CInStreamMemory(source, sourceLength)};
    StreamRef<COutStreamMemory> out{new COutStreamMemory(destination, capacity)};
    if (!out->WriteRepeated(0, 1) || !out->Write(header, sizeof(header), nullptr)) return;

    LzmaCoder coder;
    coder.stream.allocator = &allocator;
    if (lzma_raw_encoder(&coder.stream, filters) != LZMA_OK) return;

    uint8_t inBuffer[16384];
    uint8_t outBuffer[16384];
    bool inputDone = false;
    for (;;) {
        if (coder.stream.avail_in == 0 && !inputDone) {
            uint32_t got = 0;
            in->Read(inBuffer, sizeof(inBuffer), &got);
            inputDone = got == 0;
            coder.stream.next_in = inBuffer;
            coder.stream.avail_in = got;
        }
        coder.stream.next_out = outBuffer;
        coder.stream.avail_out = sizeof(outBuffer);
        const lzma_ret result = lzma_code(&coder.stream, inputDone ? LZMA_FINISH : LZMA_RUN);
        const uint32_t produced = static_cast<uint32_t>(sizeof(outBuffer) - coder.stream.avail_out);
        if (produced != 0 && !out->Write(outBuffer, produced, nullptr)) return;
        if (result == LZMA_STREAM_END) break;
        if (result != LZMA_OK) return;
    }
    if (out->overflow()) return;
    *length = static_cast<uint32_t>(out->length());
}

bool LzmaDecompress(void* destination, uint32_t* length, const void* source,
                    uint32_t sourceLength) {
    const uint8_t* in = static_cast<const uint8_t*>(source);
    if (sourceLength < kHeaderSize || in[0] != 0 || in[1] > kMaxPropertyByte) return false;
    const uint32_t capacity = *length;

    lzma_options_lzma options{};
    options.lc = in[1] % 9;
    options.lp = (in[1] / 9) % 5;
    options.pb = in[1] / 45;
    uint32_t dictionary = 0;
    for (int i = 0; i < 4; ++i) dictionary |= static_cast<uint32_t>(in[2 + i]) << (8 * i);
    // No distance can reach past what was produced, so a window as large as the output is
    // enough whatever the stream declares.
    if (dictionary > capacity) dictionary = capacity;
    if (dictionary < LZMA_DICT_SIZE_MIN) dictionary = LZMA_DICT_SIZE_MIN;
    options.dict_size = dictionary;
    // Writers that did not know the size end the stream with a marker; one right after the
    // expected size is fine, an early one still fails the decode.
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options.ext_size_low = capacity;
    options.ext_size_high = 0;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

    CodecArena& arena = CodecArena::ForThisThread();
    arena.Reset();
    const lzma_allocator allocator{ArenaAlloc, ArenaFree, &arena};
    LzmaCoder coder;
    coder.stream.allocator = &allocator;
    if (lzma_raw_decoder(&coder.stream, filters) != LZMA_OK) return false;
    coder.stream.next_in = in + kHeaderSize;
    coder.stream.avail_in = sourceLength - kHeaderSize;
    coder.stream.next_out = static_cast<uint8_t*>(destination);
    coder.stream.avail_out = capacity;
    lzma_ret result;
    do {
        result = lzma_code(&coder.stream, LZMA_FINISH);
    } while (result == LZMA_OK);
    if (result != LZMA_STREAM_END && result != LZMA_BUF_ERROR) return false;
    *length = static_cast<uint32_t>(coder.stream.total_out);
    return true;
}

}  // namespace System_QComp
