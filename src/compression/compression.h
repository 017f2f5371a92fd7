#pragma once

#include <cstdint>

// Block compression for the archive library. A compressed block is one type byte followed by
// the coded data; a block that no coding made smaller is stored as it is and recognised by its
// length alone (equal to the uncompressed length).
namespace System_QComp {

// The type byte in front of a compressed block.
enum CompressionType : uint8_t {
    kTypeZlib = 0x02,
    kTypeImplode = 0x08,  // decoded only; a pass of this type never wins
    kTypeBzip2 = 0x10,
    kTypeLzma = 0x12,
    kTypeZeroRun = 0x20,
    kTypeZeroRunZlib = 0x22,
    kTypeZeroRunBzip2 = 0x30,
};

// One attempt of Compress: a coding type and a level. The level matters to zlib only:
// 1 is zlib level 9, 2 is level 1, anything else the zlib default.
struct CompressionPass {
    uint8_t type;
    uint8_t level;
};
static_assert(sizeof(CompressionPass) == 2);

// Runs the passes in order and keeps the smallest result (ties keep the earlier one). The
// destination must hold sourceLength bytes and may be the source itself. *length receives the
// block's length; *checksum is set unless the block is zlib, bzip2 or LZMA coded (stored
// blocks included). Fails only for an unrecognised pass type, with a message in the thread's
// error record.
bool Compress(void* destination, uint32_t* length, bool* checksum, const void* source,
              uint32_t sourceLength, uint32_t passCount, const CompressionPass* passes);

// Decodes a block into exactly *length bytes (the expected size in, the produced size out).
// The destination may overlap the source. Bad sizes and unknown types leave a message in the
// thread's error record; a decoder rejecting the data fails without one.
bool Decompress(void* destination, uint32_t* length, const void* source, uint32_t sourceLength);

}  // namespace System_QComp
