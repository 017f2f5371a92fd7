/*
 * Codes and decodes single blocks by running stages looked up in a table by type byte. Compress
 * gives each pass the untouched source, keeps the smallest result and puts its type byte in front;
 * when nothing shrinks, the source itself is copied. Decompress tells a stored block by its length
 * before it looks at the type byte, then undoes the stages. Scratch slots hold what cannot go
 * straight to the destination: rival results, data between two stages and copies of overlapping
 * input.
 */
#include "compression/compression.h"

#include <cstdio>
#include <cstring>

#include "compression/codecs.h"
#include "compression/scratch_area.h"
#include "core/error/thread_error.h"

namespace System_QComp {
namespace {

constexpr uint32_t kArchiveCategory = 4;
constexpr uint32_t kErrorInvalidParameter = 87;

struct CompressStages {
    Compressor first = nullptr;
    Compressor second = nullptr;
};

struct DecompressStages {
    Decompressor first = nullptr;
    Decompressor second = nullptr;
};

// Each type's stages, in the order they run; decompression undoes them backwards.
struct Codec {
    uint8_t type;
    CompressStages compress;
    DecompressStages decompress;
};

constexpr Codec kCodecs[] = {
    {kTypeZlib, {ZlibCompress, nullptr}, {ZlibDecompress, nullptr}},
    {kTypeImplode, {ImplodeCompress, nullptr}, {ImplodeDecompress, nullptr}},
    {kTypeBzip2, {Bzip2Compress, nullptr}, {Bzip2Decompress, nullptr}},
    {kTypeLzma, {LzmaCompress, nullptr}, {LzmaDecompress, nullptr}},
    {kTypeZeroRun, {ZeroRunCompress, nullptr}, {ZeroRunDecompress, nullptr}},
    {kTypeZeroRunZlib, {ZeroRunCompress, ZlibCompress}, {ZlibDecompress, ZeroRunDecompress}},
    {kTypeZeroRunBzip2, {ZeroRunCompress, Bzip2Compress}, {Bzip2Decompress, ZeroRunDecompress}},
};

// Null for an unrecognised type.
const Codec* FindCodec(uint8_t type) {
    // The whole byte is matched, not its bits: 0x12 is LZMA, though it equals 0x10 | 0x02, while
    // 0x22 does stand for the chain of 0x20 and 0x02.
    for (const Codec& codec : kCodecs)
        if (codec.type == type) return &codec;
    return nullptr;
}

bool StagesForCompress(uint8_t type, CompressStages* stages) {
    const Codec* codec = FindCodec(type);
    if (codec) *stages = codec->compress;
    return codec != nullptr;
}

bool StagesForDecompress(uint8_t type, DecompressStages* stages) {
    const Codec* codec = FindCodec(type);
    if (codec) *stages = codec->decompress;
    return codec != nullptr;
}

// The ranges are half-open, so touching ones do not overlap: 10 bytes at 100 and 10 at 110 end in
// 110 < 110, which is false.
bool Overlaps(const void* a, uint32_t aLength, const void* b, uint32_t bLength) {
    const auto x = reinterpret_cast<uintptr_t>(a);
    const auto y = reinterpret_cast<uintptr_t>(b);
    return x < y + bLength && y < x + aLength;
}

// One stage with the dispatcher's rule: capacity L - 1, success only below it.
bool RunStage(Compressor stage, uint8_t* out, uint32_t* produced, const uint8_t* in,
              uint32_t inLength, int level) {
    // Below 2 bytes the capacity would be 0, or wrap around for an empty input. For 4096 bytes the
    // stage gets 4095 and must produce at most 4094, so with the type byte the block is at most
    // 4095.
    if (inLength < 2) return false;
    const uint32_t capacity = inLength - 1;
    uint32_t length = capacity;
    bool ignored = false;
    stage(out, &length, in, inLength, &ignored, level);
    if (length >= capacity) return false;
    *produced = length;
    return true;
}

}  // namespace

bool Compress(void* destination, uint32_t* length, bool* checksum, const void* source,
              uint32_t sourceLength, uint32_t passCount, const CompressionPass* passes) {
    if (checksum != nullptr) *checksum = false;
    uint8_t* const out = static_cast<uint8_t*>(destination);
    const uint8_t* const in = static_cast<const uint8_t*>(source);
    // Without passes *checksum stays false, unlike a block that is stored because its passes did
    // not shrink it.
    if (passCount == 0) {
        if (out != in) std::memmove(out, in, sourceLength);
        *length = sourceLength;
        return true;
    }

    const bool overlap = Overlaps(out, sourceLength, in, sourceLength);
    bool chained = false;
    for (uint32_t i = 0; i < passCount; ++i) {
        CompressStages stages;
        if (!StagesForCompress(passes[i].type, &stages) || stages.second != nullptr) chained = true;
    }
    // One slot for the data between stages, one for a rival to the best result, one more when the
    // destination may not be touched. In place, {0x22, 0x12} needs 3; with separate buffers it
    // needs 2, as the destination holds one of the results.
    const uint32_t slots = (chained ? 1 : 0) + (passCount >= 2 ? 1 : 0) + (overlap ? 1 : 0);
    ScratchArea scratch(sourceLength, slots);

    // best starts as the source itself. A null bestSlot with bestType set means that the best
    // result lies in the destination.
    const uint8_t* best = in;
    uint8_t* bestSlot = nullptr;
    uint32_t bestLength = sourceLength;
    int bestType = -1;
    for (uint32_t i = 0; i < passCount; ++i) {
        const CompressionPass pass = passes[i];
        CompressStages stages;
        if (!StagesForCompress(pass.type, &stages)) {
            Zelvarn::File::AddError(pass.type,
                                    "System_QComp::Compress - Unrecognized Compression Type",
                                    kArchiveCategory);
            return false;
        }
        // Without its scratch area a pass is skipped; the block can still be stored.
        if (!scratch.ok()) continue;

        uint8_t* slot = nullptr;
        uint8_t* target = out;
        // When the buffers overlap, a pass must leave the source intact for the next one, so it
        // writes to a slot. Otherwise the destination is used unless it holds the best result;
        // once a slot takes the lead, the destination is free again.
        if (overlap || (bestSlot == nullptr && bestType != -1)) {
            slot = scratch.Take();
            if (slot == nullptr) continue;
            target = slot;
        }
        uint32_t produced = 0;
        bool ok;
        if (stages.second == nullptr) {
            ok = RunStage(stages.first, target + 1, &produced, in, sourceLength, pass.level);
        } else {
            // RunStage applies its rule to both stages, so a chain fails when the first stage does
            // not shrink the block, however well the second might do.
            uint8_t* middle = scratch.Take();
            uint32_t middleLength = 0;
            ok = middle != nullptr &&
                 RunStage(stages.first, middle, &middleLength, in, sourceLength, pass.level) &&
                 RunStage(stages.second, target + 1, &produced, middle, middleLength, pass.level);
            scratch.Release(middle);
        }
        // bestLength starts at sourceLength, so a winner is smaller than the source, which is what
        // lets Decompress tell coded blocks from stored ones.
        if (ok && produced + 1 < bestLength) {
            scratch.Release(bestSlot);
            bestSlot = slot;
            best = target;
            bestLength = produced + 1;
            bestType = pass.type;
            target[0] = pass.type;
        } else {
            scratch.Release(slot);
        }
    }

    if (best != out) std::memmove(out, best, bestLength);
    *length = bestLength;
    // This follows the winning type, not the flags of the stages: chains such as 0x22 set it, and
    // so does the -1 of a stored block.
    if (checksum != nullptr)
        *checksum = !(bestType == kTypeZlib || bestType == kTypeBzip2 || bestType == kTypeLzma);
    return true;
}

bool Decompress(void* destination, uint32_t* length, const void* source, uint32_t sourceLength) {
    const uint32_t expected = *length;
    uint8_t* const out = static_cast<uint8_t*>(destination);
    const uint8_t* in = static_cast<const uint8_t*>(source);
    if (expected < sourceLength || sourceLength == 0) {
        char text[128];
        // The last number is the destination's capacity.
        std::snprintf(text, sizeof(text), "%s - size error %u %u %u", "System_QComp::Decompress",
                      expected, sourceLength, expected);
        Zelvarn::File::AddError(kErrorInvalidParameter, text, kArchiveCategory);
        return false;
    }
    if (sourceLength == expected) {
        if (out != in) std::memmove(out, in, sourceLength);
        return true;
    }
    DecompressStages stages;
    if (!StagesForDecompress(in[0], &stages)) {
        Zelvarn::File::AddError(in[0], "System_QComp::Decompress - Unrecognized Compression Type",
                                kArchiveCategory);
        return false;
    }
    ++in;
    const uint32_t inLength = sourceLength - 1;

    uint32_t produced = expected;
    if (stages.second != nullptr) {
        // The first stage reads all of the source before the second writes the destination.
        ScratchArea scratch(expected, 1);
        uint8_t* middle = scratch.Take();
        // The expected size is enough room, because Compress accepts a first stage only when its
        // output is smaller than the source.
        uint32_t middleLength = expected;
        if (middle == nullptr || !stages.first(middle, &middleLength, in, inLength) ||
            !stages.second(out, &produced, middle, middleLength))
            return false;
    } else if (Overlaps(out, expected, in, inLength)) {
        // No decoder can run in place: output may overtake input not yet read.
        ScratchArea scratch(inLength, 1);
        uint8_t* copy = scratch.Take();
        if (copy == nullptr) return false;
        std::memcpy(copy, in, inLength);
        if (!stages.first(out, &produced, copy, inLength)) return false;
    } else if (!stages.first(out, &produced, in, inLength)) {
        return false;
    }
    // A short result would hand stale bytes to the caller.
    if (produced != expected) return false;
    *length = produced;
    return true;
}

}  // namespace System_QComp
