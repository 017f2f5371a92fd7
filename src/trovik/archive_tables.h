#pragma once

#include <cstdint>

#include "trovik/archive_record.h"

namespace Zelvarn::Trovik {

// Loads the archive's tables once (a view loads its parent's). False when they could not be
// loaded; the archive then has empty tables and every lookup in it finds nothing.
bool InitializeTables(ArchiveRecord* archive);

// Frees the tables and leaves one empty hash slot, marked as loaded.
void ResetTables(ArchiveRecord* archive);

// Reads length bytes at a header-relative position; with data MD5s the bytes must match the
// expected MD5.
bool ReadArchiveTable(ArchiveRecord* archive, void* buffer, uint64_t position, uint64_t length,
                      const uint8_t* expectedMd5);

// Reads a classic table stored at position with storedSize bytes: unscrambled with the key,
// then, when smaller than expectedSize, decompressed into exactly expectedSize bytes.
bool DecompressArchiveTable(ArchiveRecord* archive, void* destination, uint64_t expectedSize,
                            uint64_t position, uint64_t storedSize, uint32_t key,
                            const uint8_t* expectedMd5);

bool LoadHashTable(ArchiveRecord* archive);
bool LoadBlockTable(ArchiveRecord* archive);

// One bit-packed table's data, unscrambled and decompressed; false on a bad signature or size.
bool LoadBitPackedTable(ArchiveRecord* archive, uint64_t position, uint64_t storedSize,
                        uint32_t key, uint32_t signature, const uint8_t* expectedMd5,
                        ByteArray* data, bool* compressed);

}  // namespace Zelvarn::Trovik
