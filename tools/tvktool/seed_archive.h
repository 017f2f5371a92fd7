#pragma once

#include <cstdint>
#include <string>

// The archive library can add members to an archive but not make one, so a new archive
// starts as a seed: a header, a hash table of four slots and a block table of one block, an
// empty "(listfile)". The first write-back replaces all of it.
namespace tvktool {

struct SeedOptions {
    uint16_t version = 3;       // 0, 1 or 3
    uint16_t sectorShift = 3;   // sectors of 512 << shift bytes
    uint32_t rawChunkSize = 0;  // version 3: an MD5 per chunk of stored bytes; 0 for none
};

// The seed's bytes.
std::string BuildSeedArchive(const SeedOptions& options);

// Writes a seed to a new file; false (with the reason in *error) when the options are out of
// range or the file exists or cannot be written.
bool WriteSeedArchive(const std::string& path, const SeedOptions& options, std::string* error);

}  // namespace tvktool
