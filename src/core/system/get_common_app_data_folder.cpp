/*
 * Asks the machine layer for the ProgramData folder and copies it only when the whole path fits.
 */
#include "core/system/get_common_app_data_folder.h"

#include <cstring>
#include <string>

#include "platform/machine/machine_root.h"

namespace Zelvarn::System {

bool GetCommonAppDataFolder(char* buffer, size_t size) {
    // Checked before the lookup, so a refused call neither touches the machine nor changes the
    // buffer.
    if (!buffer || size < kCommonAppDataBufferSize) return false;
    std::string folder;
    if (!platform::machine::MachineFolder("ProgramData", &folder)) return false;
    // A Windows path holds at most 259 characters.
    if (folder.size() >= kCommonAppDataBufferSize) return false;
    std::memcpy(buffer, folder.c_str(), folder.size() + 1);
    return true;
}

}  // namespace Zelvarn::System
