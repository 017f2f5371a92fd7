/*
 * Changes environment variables for a scope and puts the old values back. Overlapping scopes on
 * one variable must end in reverse order, since each restores what it found.
 */
#include "support/machine_root_support.h"

#include <cstdlib>

namespace zvtest {
namespace {

std::optional<std::string> GetEnv(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    // Copied because a later setenv may invalidate the pointer from getenv.
    return std::string(value);
}

void PutEnv(const char* name, const std::optional<std::string>& value) {
    // An empty string is set as such; only nullopt removes the variable.
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

}  // namespace

ScopedMachineRoot::ScopedMachineRoot() : old_(GetEnv("ZV_MACHINE_ROOT")) {
    ::setenv("ZV_MACHINE_ROOT", path().c_str(), 1);
}

ScopedMachineRoot::~ScopedMachineRoot() {
    PutEnv("ZV_MACHINE_ROOT", old_);
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value)
    : name_(name), old_(GetEnv(name)) {
    PutEnv(name, value);
}

ScopedEnv::~ScopedEnv() {
    PutEnv(name_.c_str(), old_);
}

}  // namespace zvtest
