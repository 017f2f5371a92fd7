#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "patch/patch_chunks.h"
#include "patch/patch_stream.h"

// Binary patches: turn a source file's bytes and a patch into the target file's bytes.
namespace Zelvarn::Patch {

class Patch {
  public:
    virtual ~Patch() = default;
    virtual uint32_t GetSourceSize() const = 0;
    virtual uint32_t GetTargetSize() const = 0;
    virtual uint32_t GetTransformType() const = 0;  // a fourcc
    virtual const char* GetTypeName() const = 0;
    // The transform data and its length.
    virtual const uint8_t* GetPayload(uint32_t* length) const = 0;
    virtual uint32_t GetHeaderSize() const = 0;
    virtual bool Apply(const void* source, uint32_t sourceLength, void* target,
                       uint32_t targetLength) = 0;
    // Checks data against the patch's source digest; *reason describes a mismatch.
    virtual bool VerifySource(const void* data, uint32_t length, std::string* reason) const = 0;
};

// The legacy layout: a 24-byte header {u16 size 24, u8 version 4, u8 transform flag, u32 CRC-32
// of the source, u32 source size, u32 target size, 8 unread bytes}, then the transform data.
class LegacyPatch final : public Patch {
  public:
    static constexpr uint32_t kHeaderSize = 24;

    LegacyPatch(std::unique_ptr<PatchBuffer> buffer, uint32_t transform);
    uint32_t GetSourceSize() const override { return sourceSize_; }
    uint32_t GetTargetSize() const override { return targetSize_; }
    uint32_t GetTransformType() const override { return transform_; }
    const char* GetTypeName() const override { return "legacy"; }
    const uint8_t* GetPayload(uint32_t* length) const override;
    uint32_t GetHeaderSize() const override { return kHeaderSize; }
    bool Apply(const void* source, uint32_t sourceLength, void* target,
               uint32_t targetLength) override;
    bool VerifySource(const void* data, uint32_t length, std::string* reason) const override;

  private:
    uint32_t transform_;
    uint32_t sourceCrc_;
    uint32_t sourceSize_;
    uint32_t targetSize_;
    std::unique_ptr<PatchBuffer> buffer_;
};

// The chunked layout: "PTCH" {size before, size after}, "MD5_" {source MD5, target MD5},
// "XFRM" {transform fourcc, transform data}.
class V2Patch final : public Patch {
  public:
    V2Patch(std::unique_ptr<PatchBuffer> buffer, uint64_t patchChunk, uint64_t md5Chunk,
            uint64_t transformChunk);
    uint32_t GetSourceSize() const override;
    uint32_t GetTargetSize() const override;
    uint32_t GetTransformType() const override;
    const char* GetTypeName() const override { return "v2patch"; }
    const uint8_t* GetPayload(uint32_t* length) const override;
    uint32_t GetHeaderSize() const override;
    bool Apply(const void* source, uint32_t sourceLength, void* target,
               uint32_t targetLength) override;
    bool VerifySource(const void* data, uint32_t length, std::string* reason) const override;

  private:
    const uint8_t* patchChunk_;
    const uint8_t* md5Chunk_;
    const uint8_t* transformChunk_;
    uint64_t transformOffset_;
    std::unique_ptr<PatchBuffer> buffer_;
};

// The patch in the bytes, or null. The bytes must outlive the patch.
std::unique_ptr<Patch> CreatePatch(const void* patch, uint32_t patchSize);
// The same, with the reason for a refusal (a static text, or null when none was set).
std::unique_ptr<Patch> CreatePatch(const void* patch, uint32_t patchSize, const char** reason);

// Creates the patch, applies it from source to target and destroys it.
bool ApplyPatch(const void* patch, uint32_t patchSize, void* target, uint32_t targetSize,
                const void* source, uint32_t sourceSize);

// The transform of a chunked patch over its "XFRM" data. Unknown transforms, "CPOG", and
// "COPY" between files of unequal length record error 1006.
bool ApplyTransform(uint32_t transform, const uint8_t* data, uint32_t dataLength, uint8_t* target,
                    uint32_t targetLength, const uint8_t* source, uint32_t sourceLength);

}  // namespace Zelvarn::Patch
