#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace zvtest {

// Points $ZV_MACHINE_ROOT at a fresh folder for its own lifetime and restores the old value.
class ScopedMachineRoot {
  public:
    ScopedMachineRoot();
    ~ScopedMachineRoot();
    ScopedMachineRoot(const ScopedMachineRoot&) = delete;
    ScopedMachineRoot& operator=(const ScopedMachineRoot&) = delete;

    // The root itself (not created until something uses it).
    std::filesystem::path path() const { return dir_.path() / "machine"; }

  private:
    TempDir dir_;
    std::optional<std::string> old_;
};

// Sets an environment variable (or unsets it for nullopt) for its own lifetime.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace zvtest
