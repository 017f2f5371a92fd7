/*
 * Copies the computer name through the bounded String::Copy, with "<unknown>" replacing both a
 * failed lookup and an empty name.
 */
#include "core/system/get_computer_name.h"

#include <string>

#include "core/string/bounded.h"
#include "platform/system/system_info.h"

namespace Zelvarn::System {

void GetComputerName(char* buffer) {
    if (!buffer) return;
    std::string name;
    if (!platform::System().ComputerName(&name) || name.empty()) name = "<unknown>";
    String::Copy(kComputerNameBufferSize, buffer, name.c_str());
}

}  // namespace Zelvarn::System
