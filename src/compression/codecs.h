#pragma once

#include <cstdint>

// The codec adapters behind the dispatcher. They share one shape so the dispatcher can chain
// them. A compressor signals failure by leaving *length at or above the capacity it was given;
// a decompressor returns success and leaves the produced size in *length.
namespace System_QComp {

// (destination, in/out length: capacity in, produced size out, source, source length,
//  out checksum flag, level)
using Compressor = void (*)(void* destination, uint32_t* length, const void* source,
                            uint32_t sourceLength, bool* checksum, int level);
// (destination, in/out length: capacity in, produced size out, source, source length)
using Decompressor = bool (*)(void* destination, uint32_t* length, const void* source,
                              uint32_t sourceLength);

void ZlibCompress(void* destination, uint32_t* length, const void* source, uint32_t sourceLength,
                  bool* checksum, int level);
bool ZlibDecompress(void* destination, uint32_t* length, const void* source, uint32_t sourceLength);

void Bzip2Compress(void* destination, uint32_t* length, const void* source, uint32_t sourceLength,
                   bool* checksum, int level);
bool Bzip2Decompress(void* destination, uint32_t* length, const void* source,
                     uint32_t sourceLength);

void LzmaCompress(void* destination, uint32_t* length, const void* source, uint32_t sourceLength,
                  bool* checksum, int level);
bool LzmaDecompress(void* destination, uint32_t* length, const void* source, uint32_t sourceLength);

void ZeroRunCompress(void* destination, uint32_t* length, const void* source, uint32_t sourceLength,
                     bool* checksum, int level);
bool ZeroRunDecompress(void* destination, uint32_t* length, const void* source,
                       uint32_t sourceLength);

// The implode format is only read; its compressor always fails.
void ImplodeCompress(void* destination, uint32_t* length, const void* source, uint32_t sourceLength,
                     bool* checksum, int level);
bool ImplodeDecompress(void* destination, uint32_t* length, const void* source,
                       uint32_t sourceLength);

// zlib level for a pass level: 1 -> 9, 2 -> 1, else the default (-1).
int ZlibLevelForPass(int level);

}  // namespace System_QComp
