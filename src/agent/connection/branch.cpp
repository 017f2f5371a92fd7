/*
 * Turns a branch name into its code, and a code into switch text that starts with a newline. Both
 * fall back to retail for input they do not know, so the result of one can go straight into the
 * other.
 */
#include "agent/connection/branch.h"

#include <string>

#include "core/string/compare.h"

namespace Agent {

int32_t ParseBranchName(std::string_view name) {
    // EqualNoCase gets C strings here and a string_view need not end in a NUL, hence the copy.
    std::string text(name);
    if (Zelvarn::String::EqualNoCase(text.c_str(), "beta")) return kBranchBeta;
    if (Zelvarn::String::EqualNoCase(text.c_str(), "ptr")) return kBranchPtr;
    if (Zelvarn::String::EqualNoCase(text.c_str(), "default")) return kBranchDefault;
    return kBranchRetail;
}

const char* BranchSwitch(int32_t branch) {
    switch (branch) {
        case kBranchDefault:
            return "";
        case kBranchBeta:
            return "\n--switcherbeta";
        case kBranchPtr:
            return "\n--switcherptr";
        default:
            return "\n--switcherretail";
    }
}

}  // namespace Agent
