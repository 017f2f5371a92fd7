#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// File versions of the stand-in machine: a program carries the fixed-file-info block of a
// Windows version resource somewhere in its bytes (our own executables embed one through a
// generated source), and the block is found by its signature.
namespace platform::version {

inline constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
inline constexpr uint32_t kFixedFileInfoStrucVersion = 0x00010000;
// Thirteen 32-bit fields, little-endian.
inline constexpr size_t kFixedFileInfoSize = 52;

struct FixedFileInfo {
    uint32_t signature;
    uint32_t strucVersion;
    uint32_t fileVersionMS;
    uint32_t fileVersionLS;
    uint32_t productVersionMS;
    uint32_t productVersionLS;
    uint32_t fileFlagsMask;
    uint32_t fileFlags;
    uint32_t fileOS;
    uint32_t fileType;
    uint32_t fileSubtype;
    uint32_t fileDateMS;
    uint32_t fileDateLS;
};
static_assert(sizeof(FixedFileInfo) == kFixedFileInfoSize);

// The block's 52 bytes for a four-part version (file and product version alike).
void MakeFixedFileInfo(const uint16_t parts[4], uint8_t out[kFixedFileInfoSize]);

// The first whole block in the bytes: the signature followed by the structure version. False
// when there is none, or the bytes end before its 52 bytes do.
bool FindFixedFileInfo(std::span<const uint8_t> bytes, FixedFileInfo* info);

// The block of a regular file (links are not followed). False for anything else, or a file
// without a block.
bool ReadFixedFileInfo(const std::string& path, FixedFileInfo* info);

}  // namespace platform::version
