#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What a tvktool command line asks for.
namespace tvktool {

enum class Command { kNone, kHelp, kCreate, kAdd, kList, kExtract, kVerify, kDelete };

struct CommandLine {
    Command command = Command::kNone;
    std::vector<std::string> operands;  // after the command: the archive first
    // Archive options (create).
    uint16_t version = 3;
    uint16_t sectorShift = 3;
    uint32_t rawChunkSize = 0;
    bool compressTables = false;
    // Member options (create, add).
    std::vector<uint16_t> codecs{0x02};
    bool store = false;
    bool singleUnit = false;
    bool replace = false;
    std::string storedName;  // add --as
    bool longListing = false;
    bool verbose = false;  // shows the archive library's own diagnostics
};

// Parses argv[1...]; false with a message for the user in *error.
bool ParseCommandLine(int argc, const char* const* argv, CommandLine* out, std::string* error);

// The codec-dispatcher type of a codec name ("zlib", "zero-run+bzip2", ...), 0 when unknown.
uint16_t CodecType(const std::string& name);
const char* CodecName(uint16_t type);

extern const char kUsage[];

}  // namespace tvktool
