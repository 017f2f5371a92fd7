#pragma once

#include <cstdint>
#include <string>

// The search for the newest numbered build folder beside an executable: the folders
// "<base>.<digits>", "<base>.beta.<digits>" and "<base>.ptr.<digits>" that hold "<base>.exe".
namespace Bootstrapper {

// Channel bits of a numbered folder.
enum : int32_t { kChannelRetail = 1, kChannelBeta = 2, kChannelPtr = 4 };

struct NumberedBuildSearch {
    std::string baseName;  // the searched file name without its extension
    int32_t channelMask = 0;
    struct Result {
        int32_t bestBuild = -1;  // -1: none
        std::string path;        // the best build's executable
    } result;
};

// Fills the record's result from the folder of the executable path. A mask that finds nothing
// becomes -1 (every channel) and the folder is searched once more.
void FindNewestNumberedBuild(const std::string& executablePath, NumberedBuildSearch& search);

// The number of "<base>.<digits>" or "<base>.<word>.<digits>" (0 for no digits), matched
// case-sensitively with the base taken literally; -1 for any other name and for numbers
// beyond the 32-bit range.
int32_t ParseBuildNumber(const std::string& baseName, const std::string& entryName);

}  // namespace Bootstrapper
