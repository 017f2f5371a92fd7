/*
 * Copies the executable's path out whole or not at all, leaving an empty text when the lookup or
 * the fit fails.
 */
#include "core/system/get_module_path.h"

#include <cstring>
#include <string>

#include "platform/system/system_info.h"

namespace Zelvarn::System {

namespace {

// Counts the terminator: 259 characters pass and 260 are refused, even in a larger buffer.
constexpr size_t kModulePathCharacters = 260;

}  // namespace

bool GetModulePath(char* buffer, size_t size) {
    if (!buffer || size == 0) return false;
    buffer[0] = 0;
    std::string path;
    if (!platform::System().ExecutablePath(&path)) return false;
    if (path.size() >= kModulePathCharacters || path.size() >= size) return false;
    memcpy(buffer, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace Zelvarn::System
