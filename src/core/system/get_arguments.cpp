/*
 * Copies the process arguments, cut to the limit, one after another into a single block and
 * records where each begins.
 */
#include "core/system/get_arguments.h"

#include <cstring>
#include <string>

#include "platform/process/process_system.h"

namespace Zelvarn::System {

ArgumentList GetArguments() {
    std::vector<std::string> arguments = platform::process::CurrentProcessSystem().Arguments();
    size_t total = 0;
    for (std::string& argument : arguments) {
        if (argument.size() > kMaxArgumentBytes) argument.resize(kMaxArgumentBytes);
        // The extra byte is the terminator, so "ab" and "" need 3 + 1 = 4 bytes.
        total += argument.size() + 1;
    }
    ArgumentList list;
    list.buffer_ = std::make_unique<char[]>(total ? total : 1);
    char* cursor = list.buffer_.get();
    for (const std::string& argument : arguments) {
        std::memcpy(cursor, argument.c_str(), argument.size() + 1);
        // The pointer stays valid when the list is moved, because the block itself does not move.
        list.texts_.push_back(cursor);
        cursor += argument.size() + 1;
    }
    return list;
}

}  // namespace Zelvarn::System
