#include "core/hash/fnv.h"

namespace Zelvarn {
namespace {

constexpr uint32_t kFnv32Basis = 0x811c9dc5u;
constexpr uint32_t kFnv32Prime = 16777619u;
constexpr uint64_t kFnv64Basis = 0xcbf29ce484222325ull;
constexpr uint64_t kFnv64Prime = 0x100000001b3ull;

// The keys must hash alike whatever locale the process has set, so the folding is the
// C locale's, done here rather than through toupper.
inline uint8_t AsciiUpper(uint8_t c) {
    return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
}

}  // namespace

uint32_t Fnv1a32(const void* bytes, size_t length) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint32_t hash = kFnv32Basis;
    for (size_t i = 0; i < length; ++i) hash = (hash ^ p[i]) * kFnv32Prime;
    return hash;
}

uint64_t Fnv1a64(const void* bytes, size_t length) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint64_t hash = kFnv64Basis;
    for (size_t i = 0; i < length; ++i) hash = (hash ^ p[i]) * kFnv64Prime;
    return hash;
}

uint64_t Fnv1a64NoCase(const void* bytes, size_t length) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint64_t hash = kFnv64Basis;
    for (size_t i = 0; i < length; ++i) hash = (hash ^ AsciiUpper(p[i])) * kFnv64Prime;
    return hash;
}

}  // namespace Zelvarn
