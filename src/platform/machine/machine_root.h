#pragma once

#include <string>
#include <string_view>

// The stand-in machine: one folder that holds every piece of Windows state the program reads
// or writes (registry hives, service settings, the common application data folder, pipes).
namespace platform::machine {

// $ZV_MACHINE_ROOT when set, else $XDG_DATA_HOME/zelvarn/machine, else
// ~/.local/share/zelvarn/machine. The environment is read on every call, so a test can point
// the root elsewhere at any time. A missing root is created with mode 0700 (its missing
// parents with the default mode). False when there is no home to put it in or it cannot be
// created.
bool MachineRoot(std::string* path);

// The folder name below the root, created with the default mode when missing.
bool MachineFolder(std::string_view name, std::string* path);

}  // namespace platform::machine
