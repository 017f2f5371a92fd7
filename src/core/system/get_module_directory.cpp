/*
 * Gets the program's path into a scratch buffer of at least size bytes and lets SplitPath write
 * only the folder part to out.
 */
#include "core/system/get_module_directory.h"

#include <memory>

#include "core/string/path.h"
#include "core/system/get_module_path.h"

namespace Zelvarn::System {

bool GetModuleDirectory(size_t size, char* out) {
    if (!out || size == 0) return false;
    out[0] = 0;
    char local[1024];
    std::unique_ptr<char[]> heap;
    char* path = local;
    // Sizes up to 1024 use the stack; larger ones need the heap, since GetModulePath is told it
    // has size bytes.
    if (size > sizeof local) {
        heap = std::make_unique<char[]>(size);
        path = heap.get();
    }
    if (!GetModulePath(path, size)) return false;
    return String::SplitPath({size, nullptr, 0}, path, out);
}

}  // namespace Zelvarn::System
