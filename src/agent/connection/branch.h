#pragma once

#include <cstdint>
#include <string_view>

namespace Agent {

enum BranchCode : int32_t {
    kBranchDefault = 1,
    kBranchRetail = 2,
    kBranchBeta = 3,
    kBranchPtr = 4,
};

// "beta" 3, "ptr" 4, "default" 1, anything else 2; letter case does not matter.
int32_t ParseBranchName(std::string_view name);

// The switch the agent is started with for a branch: none for the default one.
const char* BranchSwitch(int32_t branch);

}  // namespace Agent
