#pragma once

#include <string>
#include <string_view>

// The stand-in machine: one folder that holds every piece of Windows state the program reads
// or writes (registry hives, service settings, the common application data folder, pipes).
namespace platform::machine {

// $ZV_MACHINE_ROOT when set, else $XDG_DATA_HOME/zelvarn/machine, else
// ~/.local/share/zelvarn/machine. The environment is read on every call, so a test can point
// the root elsewhere at any time. A missing root is created with mode 0700 (its missing
// parents with the default mode, 0755 at most). An existing root is used only when it is a
// folder (not a link) of this user's (for the superuser: its own or the invoking user's) that
// neither group nor others may write. False when there is no home to put it in, it cannot be
// created, or it is refused; the reason goes to *error, or once to stderr without one.
bool MachineRoot(std::string* path, std::string* error);
bool MachineRoot(std::string* path);

// The same root when it exists already and would be accepted; false (creating nothing) when
// it is missing or refused. For readers of optional files under it.
bool ExistingMachineRoot(std::string* path);

// The folder name below the root, created with the default mode (0755 at most) when missing.
bool MachineFolder(std::string_view name, std::string* path);

}  // namespace platform::machine
