/*
 * Recognises two patch layouts, chunked and old-style, and applies them through the common Patch
 * interface. CreatePatch looks for a patch chunk first and falls back to the fixed header,
 * validating the layout before it builds a V2Patch or LegacyPatch, whose accessors then read
 * without further checks. Apply selects a transform, and the bsdiff kinds end in ApplyBsdiffBody,
 * after unpacking where needed. Both classes view the patch bytes through a PatchBuffer that
 * CreatePatch sets up without ownership, so the caller's memory must outlive the patch object.
 */
#include "patch/patch.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "core/error/thread_error.h"
#include "core/hash/md5.h"
#include "core/util/digest_hex.h"
#include "patch/bsdiff.h"

namespace Zelvarn::Patch {
namespace {

constexpr uint32_t kArchiveCategory = 4;
constexpr uint32_t kErrorApplyPatch = 1006;
constexpr uint8_t kLegacyVersion = 4;
// Counts the whole patch, header included, not only the payload.
constexpr uint32_t kMinimumBsdiffPatch = 32;

uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The inner call with a null pointer yields zlib's starting value, which the outer call continues
// over the data.
uint32_t Crc32(const void* data, uint32_t length) {
    return static_cast<uint32_t>(
        crc32(crc32(0, nullptr, 0), static_cast<const Bytef*>(data), length));
}

// Translates the flag byte of an old-style header. Flags are matched as whole values, not as bits,
// so 3 is unknown; 0 means unknown and makes CreatePatch reject the patch.
uint32_t LegacyTransform(uint8_t flag) {
    switch (flag) {
        case 1:
            return kTransformCopy;
        case 2:
            return kTransformBsdiff;
        case 4:
            return kTransformBsdiffPacked;
        case 16:
            return kTransformCopyOriginal;
        case 32:
            return kTransformCopyUnpatched;
        default:
            return 0;
    }
}

// Unpacks "BSD0" data (u32 stored size, then the packing) and applies the body.
bool ApplyPacked(const uint8_t* data, uint32_t length, uint32_t unpackedSize, uint8_t* target,
                 uint32_t targetLength, const uint8_t* source, uint32_t sourceLength) {
    // The caller must make sure that length is at least 4, or the subtraction wraps. unpackedSize
    // is passed separately because the two layouts store it differently.
    UnpackedBody body = UnpackBsd0(data + 4, length - 4, unpackedSize);
    if (!body) return false;
    return ApplyBsdiffBody(body.get(), unpackedSize, target, targetLength, source, sourceLength);
}

}  // namespace

// ---- LegacyPatch

LegacyPatch::LegacyPatch(std::unique_ptr<PatchBuffer> buffer, uint32_t transform)
    : transform_(transform),
      sourceCrc_(ReadU32(buffer->data + 4)),
      sourceSize_(ReadU32(buffer->data + 8)),
      targetSize_(ReadU32(buffer->data + 12)),
      buffer_(std::move(buffer)) {}

// The payload runs from the header to the end of the patch. CreatePatch has refused anything
// shorter than the header, so the length cannot go below zero.
const uint8_t* LegacyPatch::GetPayload(uint32_t* length) const {
    *length = static_cast<uint32_t>(buffer_->total - kHeaderSize);
    return buffer_->data + kHeaderSize;
}

bool LegacyPatch::Apply(const void* source, uint32_t sourceLength, void* target,
                        uint32_t targetLength) {
    // A larger target passes here, but the bsdiff transforms still need targetLength to equal the
    // size in their body. Only the plain copies accept spare room, and they leave it untouched.
    if (targetLength < targetSize_ || sourceLength != sourceSize_) return false;
    // The source is checked before the target is touched, so a wrong source leaves the target
    // unchanged.
    if (Crc32(source, sourceLength) != sourceCrc_) return false;
    const auto* in = static_cast<const uint8_t*>(source);
    auto* out = static_cast<uint8_t*>(target);
    uint32_t payloadLength = 0;
    const uint8_t* payload = GetPayload(&payloadLength);
    switch (transform_) {
        case kTransformBsdiffPacked: {
            if (buffer_->total < kMinimumBsdiffPatch) return false;
            // The stored size counts the header; a smaller one cannot be unpacked.
            const uint32_t stored = ReadU32(payload);
            // A stored size equal to the header passes this test and becomes 0, which UnpackBsd0
            // refuses.
            if (stored < kHeaderSize) return false;
            return ApplyPacked(payload, payloadLength, stored - kHeaderSize, out, targetLength, in,
                               sourceLength);
        }
        case kTransformBsdiff:
            if (buffer_->total < kMinimumBsdiffPatch) return false;
            return ApplyBsdiffBody(payload, payloadLength, out, targetLength, in, sourceLength);
        case kTransformCopy:
        case kTransformCopyOriginal:
            if (payloadLength > targetLength) return false;
            // An old-style copy takes its bytes from the payload, whereas ApplyTransform's
            // kTransformCopy takes them from the source.
            std::memcpy(out, payload, payloadLength);
            return true;
        // kTransformCopyUnpatched ends up here: CreatePatch accepts such a patch, but it cannot be
        // applied.
        default:
            return false;
    }
}

// Writes to reason only on a mismatch, so a caller's string keeps its old content on success.
bool LegacyPatch::VerifySource(const void* data, uint32_t length, std::string* reason) const {
    const uint32_t actual = Crc32(data, length);
    if (actual == sourceCrc_) return true;
    if (reason != nullptr) {
        char text[96];
        std::snprintf(text, sizeof(text), "(CRC mismatch: expected 0x%08x, actual 0x%08x.)",
                      sourceCrc_, actual);
        *reason = text;
    }
    return false;
}

// ---- V2Patch

V2Patch::V2Patch(std::unique_ptr<PatchBuffer> buffer, uint64_t patchChunk, uint64_t md5Chunk,
                 uint64_t transformChunk)
    : patchChunk_(buffer->data + patchChunk),
      md5Chunk_(buffer->data + md5Chunk),
      transformChunk_(buffer->data + transformChunk),
      transformOffset_(transformChunk),
      buffer_(std::move(buffer)) {}

// The chunk fields are decoded on each call rather than cached, so they follow the patch memory.
uint32_t V2Patch::GetSourceSize() const {
    return ReadU32(patchChunk_ + 8);
}
uint32_t V2Patch::GetTargetSize() const {
    return ReadU32(patchChunk_ + 12);
}
uint32_t V2Patch::GetTransformType() const {
    return ReadU32(transformChunk_ + 8);
}

// The chunk's size field counts its own header. CreatePatch has made sure it is at least
// kTransformHeaderSize, which keeps this subtraction from wrapping.
const uint8_t* V2Patch::GetPayload(uint32_t* length) const {
    *length = ReadU32(transformChunk_ + 4) - kTransformHeaderSize;
    return transformChunk_ + kTransformHeaderSize;
}

// The distance from the start of the patch to the transform data, so it includes the chunks and
// anything else lying before it.
uint32_t V2Patch::GetHeaderSize() const {
    return static_cast<uint32_t>(transformOffset_ + kTransformHeaderSize);
}

// Compares neither the source's digest nor its size with the patch; the digest comparison is the
// separate VerifySource call.
bool V2Patch::Apply(const void* source, uint32_t sourceLength, void* target,
                    uint32_t targetLength) {
    uint32_t length = 0;
    const uint8_t* data = GetPayload(&length);
    return ApplyTransform(GetTransformType(), data, length, static_cast<uint8_t*>(target),
                          targetLength, static_cast<const uint8_t*>(source), sourceLength);
}

bool V2Patch::VerifySource(const void* data, uint32_t length, std::string* reason) const {
    uint8_t actual[16];
    Zelvarn::MD5(actual, data, length);
    // The 16 digest bytes directly follow the chunk header, and CreatePatch has checked that the
    // whole MD5 chunk is present.
    const uint8_t* expected = md5Chunk_ + kChunkHeaderSize;
    if (std::memcmp(actual, expected, sizeof(actual)) == 0) return true;
    if (reason != nullptr) {
        char expectedHex[kDigestHexSize];
        char actualHex[kDigestHexSize];
        DigestToHex(expectedHex, expected);
        DigestToHex(actualHex, actual);
        *reason = std::string("(MD5 mismatch: expected 0x") + expectedHex + ", actual 0x" +
                  actualHex + ".)";
    }
    return false;
}

// ---- functions

bool ApplyTransform(uint32_t transform, const uint8_t* data, uint32_t dataLength, uint8_t* target,
                    uint32_t targetLength, const uint8_t* source, uint32_t sourceLength) {
    // Cases that break out of the switch record an error before failing; those that return false
    // do so without one here.
    switch (transform) {
        case kTransformBsdiffPacked:
            // Makes room for the stored size, which here is the unpacked size itself, with no
            // header to subtract as in LegacyPatch::Apply.
            if (dataLength < 4) return false;
            return ApplyPacked(data, dataLength, ReadU32(data), target, targetLength, source,
                               sourceLength);
        case kTransformBsdiff:
            return ApplyBsdiffBody(data, dataLength, target, targetLength, source, sourceLength);
        case kTransformCopy:
            // The patch data is not used: the target becomes a copy of the source, so the lengths
            // must match exactly.
            if (targetLength != sourceLength) break;
            // The target may be the source buffer itself or overlap it, hence the pointer test and
            // memmove.
            if (target != source) std::memmove(target, source, sourceLength);
            return true;
        case kTransformCopyUnpatched:
            return false;
        default:
            break;
    }
    char text[160];
    std::snprintf(text, sizeof(text), "%s - apply patch error %u %u %u %u",
                  "Zelvarn::Patch::ApplyTransform", transform, dataLength, targetLength,
                  sourceLength);
    Zelvarn::File::AddError(kErrorApplyPatch, text, kArchiveCategory);
    return false;
}

// On success reason is set to null, on failure to a string literal that needs no freeing. A null
// patch is answered with the too-short reason.
std::unique_ptr<Patch> CreatePatch(const void* patch, uint32_t patchSize, const char** reason) {
    const char* why = nullptr;
    std::unique_ptr<Patch> result;
    auto buffer = std::make_unique<PatchBuffer>();
    // The cast only fits the buffer's field type. The bytes stay the caller's, as ownsData is
    // false, and are not copied here.
    buffer->data = static_cast<uint8_t*>(const_cast<void*>(patch));
    buffer->loaded = buffer->total = patchSize;
    buffer->ownsData = false;
    buffer->stream = SharedNullStream();

    uint64_t patchChunk = 0;
    PatchChunkHeader header{};
    const bool chunked = patch != nullptr && FindPatchChunkInBuffer(patch, patchSize, &patchChunk,
                                                                    kChunkPatch, &header);
    if (chunked) {
        // Each search is handed the offset of the chunk found before it and replaces it with its
        // own result.
        uint64_t md5Chunk = patchChunk;
        uint64_t transformChunk = 0;
        // Failing this leaves why null, so the general reason at the end is reported.
        if (!buffer->Ensure(patchChunk, kPatchChunkSize)) {
            // A chunk that reaches past the end makes the patch invalid.
        } else if (!FindPatchChunkInBuffer(patch, patchSize, &md5Chunk, kChunkMd5, &header)) {
            why = "New style patch - couldn't find MD5 chunk";
        } else if (transformChunk = md5Chunk,
                   !FindPatchChunkInBuffer(patch, patchSize, &transformChunk, kChunkTransform,
                                           &header)) {
            why = "New style patch - couldn't find transform chunk";
        } else if (buffer->Ensure(md5Chunk, kMd5ChunkSize) && header.size >= kTransformHeaderSize &&
                   buffer->Ensure(transformChunk, header.size)) {
            // By now header describes the transform chunk, as the last search filled it, and the
            // ranges of all three chunks have been checked. The buffer moves into the patch, so it
            // must not be used here afterwards.
            result =
                std::make_unique<V2Patch>(std::move(buffer), patchChunk, md5Chunk, transformChunk);
        }
    } else if (patchSize < LegacyPatch::kHeaderSize || patch == nullptr) {
        why = "Failed to read old-style header - too short?";
    } else {
        const uint8_t* bytes = static_cast<const uint8_t*>(patch);
        // Reading byte 3 is fine before the other checks because the patch is known to hold a full
        // header.
        const uint32_t transform = LegacyTransform(bytes[3]);
        // The header starts with its own size as a little-endian 16-bit value, then the version
        // byte and the flag byte. The order of these tests decides which reason is given when
        // several apply.
        if ((bytes[0] | bytes[1] << 8) != LegacyPatch::kHeaderSize) {
            why = "Old style patch - header size mismatch";
        } else if (bytes[2] != kLegacyVersion) {
            why = "Old style patch - version mismatch";
        } else if (transform == 0) {
            why = "Old style patch - Invalid flag for transform type";
        } else {
            result = std::make_unique<LegacyPatch>(std::move(buffer), transform);
        }
    }
    // Covers the chunked failures that set no reason of their own, such as a chunk running past
    // the end.
    if (!result && why == nullptr) why = "Unknown patch type!";
    if (reason != nullptr) *reason = result ? nullptr : why;
    return result;
}

std::unique_ptr<Patch> CreatePatch(const void* patch, uint32_t patchSize) {
    return CreatePatch(patch, patchSize, nullptr);
}

// Takes the target before the source, while Patch::Apply takes the source first. The temporary
// patch object only borrows the patch bytes, which need to stay valid just for this call.
bool ApplyPatch(const void* patch, uint32_t patchSize, void* target, uint32_t targetSize,
                const void* source, uint32_t sourceSize) {
    std::unique_ptr<Patch> created = CreatePatch(patch, patchSize);
    if (!created) return false;
    return created->Apply(source, sourceSize, target, targetSize);
}

}  // namespace Zelvarn::Patch
