// Creates and applies patches. Input: u16 source length, u16 target length, the source bytes,
// then the patch.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "patch/patch.h"

namespace {

// Little-endian and free of alignment needs, since chunk offsets can fall anywhere.
uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// "BSD0" allocates its declared unpacked size; keep the fuzzer's memory bounded.
bool UnpackTooLarge(const uint8_t* patch, size_t size) {
    // 64 MiB; a declared size of exactly this much is still let through.
    constexpr uint32_t kLimit = 64u << 20;
    using namespace Zelvarn::Patch;
    uint64_t offset = 0;
    PatchChunkHeader header{};
    // The transform type sits at offset 8 of the chunk and its data at 12, where packed data
    // begins with its unpacked size. The type is not looked at, so another transform with a large
    // value there is skipped too.
    if (FindPatchChunkInBuffer(patch, size, &offset, kChunkTransform, &header))
        return offset + 16 <= size && ReadU32(patch + offset + 12) > kLimit;
    return size >= 28 && ReadU32(patch + 24) > kLimit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const size_t sourceLength = data[0] | data[1] << 8;
    const size_t targetLength = data[2] | data[3] << 8;
    // The 4-byte prefix is known to exist, so the subtraction cannot wrap. Whatever follows the
    // source is the patch, which may be empty.
    if (size - 4 < sourceLength) return 0;
    const std::vector<uint8_t> source(data + 4, data + 4 + sourceLength);
    const std::vector<uint8_t> patch(data + 4 + sourceLength, data + size);
    if (UnpackTooLarge(patch.data(), patch.size())) return 0;

    std::unique_ptr<Zelvarn::Patch::Patch> created =
        Zelvarn::Patch::CreatePatch(patch.data(), static_cast<uint32_t>(patch.size()));
    if (created) {
        uint32_t length = 0;
        const uint8_t* payload = created->GetPayload(&length);
        // Reading the last payload byte tests that the reported length stays inside the patch;
        // volatile keeps the read from being optimised away.
        volatile uint8_t sink = length != 0 ? payload[length - 1] : 0;
        (void)sink;
        std::string reason;
        created->VerifySource(source.data(), static_cast<uint32_t>(source.size()), &reason);
    }
    // The target size comes from the input, not from the patch, so mismatched sizes are exercised
    // as well.
    std::vector<uint8_t> target(targetLength);
    // Parses the patch again by itself, so it also runs when the creation above failed.
    Zelvarn::Patch::ApplyPatch(patch.data(), static_cast<uint32_t>(patch.size()), target.data(),
                               static_cast<uint32_t>(target.size()), source.data(),
                               static_cast<uint32_t>(source.size()));
    return 0;
}
