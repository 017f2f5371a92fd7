/*
 * Splits, joins and rewrites paths in buffers the caller supplies, allocating nothing. Functions
 * that build a whole text start with CopyWhole, which copies everything or leaves an empty text,
 * and then edit the copy in place. JoinPath chains these steps: copy the base, end it with a
 * separator, append the tail, and normalise last so that the base's first separator sets the style
 * of the result.
 */
#include "core/string/path.h"

#include <cstring>

namespace Zelvarn::String {
namespace {

char FirstSeparator(const char* text) {
    for (; *text; ++text) {
        if (IsSeparator(*text)) return *text;
    }
    return '\0';
}

// Makes every separator from the first one on like the first one.
void NormalizeInPlace(char* text) {
    const char style = FirstSeparator(text);
    if (!style) return;
    for (; *text; ++text) {
        if (IsSeparator(*text)) *text = style;
    }
}

// Copies source into destination (they may overlap) when it fits with its terminator.
bool CopyWhole(char* destination, const char* source, size_t size) {
    if (!destination || size == 0) return false;
    if (!source) source = "";
    const size_t length = strnlen(source, size);
    // strnlen answers size when no terminator lies within size bytes: "abc" fits a size of 4 but
    // not of 3.
    if (length == size) {
        destination[0] = '\0';
        return false;
    }
    std::memmove(destination, source, length + 1);
    return true;
}

void Replace(char* text, char from, char to) {
    for (; *text; ++text) {
        if (*text == from) *text = to;
    }
}

}  // namespace

const char* FindFileName(const char* path) {
    if (!path) return "";
    const char* name = path;
    for (const char* p = path; *p; ++p) {
        if (IsSeparator(*p)) name = p + 1;
    }
    return name;
}

// The dot is searched from the file name on, and skip is clamped to the terminator: in "b.tar.gz"
// the end is 3 past the last dot, so a skip of 4 gives the end.
const char* FindExtension(const char* path, size_t skip) {
    if (!path) return "";
    const char* name = FindFileName(path);
    const char* dot = std::strrchr(name, '.');
    const char* end = name + std::strlen(name);
    if (!dot) return end;
    return static_cast<size_t>(end - dot) < skip ? end : dot + skip;
}

bool SplitPath(const SplitPathOutput& output, const char* path, char* folder) {
    const bool hasFolder = folder && output.folderSize > 0;
    const bool hasFile = output.file && output.fileSize > 0;
    if (!path) path = "";

    const char* name = FindFileName(path);
    const size_t folderLength = static_cast<size_t>(name - path);
    // Both lengths are taken before anything is written, because an in-place split ends the folder
    // on the first character of the name: "x/y/z.dat" gets its terminator at index 4.
    const size_t fileLength = std::strlen(name);
    bool fits = true;
    // The file part first: splitting in place (folder == path) cuts the path behind it.
    if (hasFile) {
        const bool fileFits = fileLength < output.fileSize;
        if (fileFits)
            std::memmove(output.file, name, fileLength + 1);
        else
            output.file[0] = '\0';
        fits = fits && fileFits;
    }
    if (hasFolder) {
        const bool folderFits = folderLength < output.folderSize;
        if (folderFits) std::memmove(folder, path, folderLength);
        folder[folderFits ? folderLength : 0] = '\0';
        fits = fits && folderFits;
    }
    return fits;
}

bool AddTrailingSeparator(char* buffer, size_t size, char separator) {
    // This also keeps size - 2 below from wrapping around.
    if (!buffer || size < 2) return false;
    const size_t length = strnlen(buffer, size);
    if (length == size) return false;
    char style = separator;
    if (!style) style = FirstSeparator(buffer);
    if (!style) style = '\\';
    // Comes before the room check, as swapping a character leaves the length unchanged.
    if (length > 0 && IsSeparator(buffer[length - 1])) {
        buffer[length - 1] = style;
        return true;
    }
    // "abc" in 5 bytes just passes: the separator goes to index 3, the terminator to index 4.
    if (length > size - 2) return false;
    buffer[length] = style;
    buffer[length + 1] = '\0';
    return true;
}

void StripTrailingSeparator(char* path) {
    if (!path) return;
    const size_t length = std::strlen(path);
    if (length > 0 && IsSeparator(path[length - 1])) path[length - 1] = '\0';
}

bool NormalizeSeparators(char* destination, const char* source, size_t size) {
    if (!CopyWhole(destination, source, size)) return false;
    NormalizeInPlace(destination);
    return true;
}

bool JoinPath(char* destination, size_t size, const char* base, const char* tail) {
    if (!CopyWhole(destination, base, size)) return false;
    size_t length = std::strlen(destination);
    // An empty base gets no separator, so "/x/y" joined to it becomes "x/y".
    if (length > 0) {
        if (!AddTrailingSeparator(destination, size, '\0')) {
            destination[0] = '\0';
            return false;
        }
        length = std::strlen(destination);
    }
    if (tail) {
        while (IsSeparator(*tail)) ++tail;
        const size_t tailLength = std::strlen(tail);
        // CopyWhole and AddTrailingSeparator leave length below size, so the subtraction cannot
        // wrap. After "a/b/" a size of 11 leaves 7 bytes, enough for "cd\efg" and its terminator;
        // a size of 10 is one short.
        if (tailLength >= size - length) {
            destination[0] = '\0';
            return false;
        }
        std::memmove(destination + length, tail, tailLength + 1);
    }
    NormalizeInPlace(destination);
    return true;
}

bool ToForwardSlashes(char* destination, const char* source, size_t size) {
    if (!CopyWhole(destination, source, size)) return false;
    Replace(destination, '\\', '/');
    return true;
}

bool ToBackslashes(char* destination, const char* source, size_t size) {
    if (!CopyWhole(destination, source, size)) return false;
    Replace(destination, '/', '\\');
    return true;
}

}  // namespace Zelvarn::String
