/*
 * Reads a file into a string, turning an empty path, a failed open and a failed read alike into an
 * empty optional.
 */
#include "bootstrapper/read_whole_text.h"

#include "core/file/file.h"
#include "core/file/read_whole_file.h"
#include "core/memory/memory.h"

namespace Bootstrapper {

std::optional<std::string> ReadWholeText(const std::string& path) {
    Zelvarn::File::StreamRecord* stream = nullptr;
    if (path.empty() ||
        !Zelvarn::File::Open(path.c_str(), Zelvarn::File::kOpenReadExisting, &stream))
        return std::nullopt;
    char* data = nullptr;
    uint32_t size = 0;
    const bool read = Zelvarn::File::ReadWholeFile(stream, &data, &size);
    Zelvarn::File::Close(stream);
    if (!read) return std::nullopt;
    // The explicit size keeps zero bytes in the text. The copy must precede the free.
    std::string text(data, size);
    Zelvarn::Memory::Free(data);
    return text;
}

}  // namespace Bootstrapper
