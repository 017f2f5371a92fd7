/*
 * Reads /proc/self/maps into a buffer of the caller and parses it in place. The small parsers at
 * the top each take a prefix off a string_view; ParseMapsLine chains them in the order of the
 * fields, MapsReader feeds it line by line, and the two searches walk the reader. Region paths are
 * views into the text, so they last only as long as its buffer. FindStackBounds does the whole
 * path itself, from reading the map to the answer.
 */
#include "platform/crash/memory_maps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/crash/scratch_memory.h"

namespace platform::crash {

namespace {

// Takes at most 16 digits, which fill 64 bits, and stops at the first other character: "1f-2"
// gives 0x1f and leaves "-2". Without a digit it fails and changes neither argument.
bool ParseHex(std::string_view* text, uint64_t* value) {
    uint64_t result = 0;
    size_t i = 0;
    for (; i < text->size() && i < 16; ++i) {
        char c = (*text)[i];
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            break;
        }
        result = (result << 4) | static_cast<uint64_t>(digit);
    }
    if (i == 0) return false;
    *value = result;
    text->remove_prefix(i);
    return true;
}

// Works like ParseHex, with at most 20 digits, the length of the largest 64-bit number.
bool ParseDecimal(std::string_view* text, uint64_t* value) {
    uint64_t result = 0;
    size_t i = 0;
    for (; i < text->size() && (*text)[i] >= '0' && (*text)[i] <= '9' && i < 20; ++i) {
        result = result * 10 + static_cast<uint64_t>((*text)[i] - '0');
    }
    if (i == 0) return false;
    *value = result;
    text->remove_prefix(i);
    return true;
}

bool Expect(std::string_view* text, char c) {
    if (text->empty() || text->front() != c) return false;
    text->remove_prefix(1);
    return true;
}

void SkipBlanks(std::string_view* text) {
    while (!text->empty() && (text->front() == ' ' || text->front() == '\t')) {
        text->remove_prefix(1);
    }
}

}  // namespace

size_t ReadSelfMaps(char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    size_t length = 0;
    // The kernel hands this file out in pieces, so one read is not enough. An error midway ends
    // the loop like the end of the file, and what came before is kept.
    while (length < size) {
        ssize_t got = ::read(fd, buffer + length, size - length);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        length += static_cast<size_t>(got);
    }
    ::close(fd);
    // A full buffer may end inside a line. If the text happened to fit exactly, its last newline
    // stops the loop at once and nothing is lost; without any newline the length becomes 0.
    if (length == size) {
        // Cut: keep whole lines only.
        while (length > 0 && buffer[length - 1] != '\n') --length;
    }
    return length;
}

bool ParseMapsLine(std::string_view line, MapsRegion* region) {
    // Filled locally and copied out at the end, so a malformed line leaves the caller's region as
    // it was.
    MapsRegion r;
    uint64_t start = 0;
    uint64_t end = 0;
    if (!ParseHex(&line, &start) || !Expect(&line, '-') || !ParseHex(&line, &end)) return false;
    if (end < start) return false;
    r.start = static_cast<uintptr_t>(start);
    r.end = static_cast<uintptr_t>(end);
    SkipBlanks(&line);
    if (line.size() < 4) return false;
    r.readable = line[0] == 'r';
    r.writable = line[1] == 'w';
    r.executable = line[2] == 'x';
    r.isPrivate = line[3] == 'p';
    line.remove_prefix(4);
    SkipBlanks(&line);
    if (!ParseHex(&line, &r.offset)) return false;
    SkipBlanks(&line);
    // The device's major and minor numbers are hex; they are checked for form and dropped.
    uint64_t ignored = 0;
    if (!ParseHex(&line, &ignored) || !Expect(&line, ':') || !ParseHex(&line, &ignored)) {
        return false;
    }
    SkipBlanks(&line);
    if (!ParseDecimal(&line, &r.inode)) return false;
    SkipBlanks(&line);
    // The path is the whole rest of the line, since it may hold spaces or end in " (deleted)".
    r.path = line;
    *region = r;
    return true;
}

bool MapsReader::Next(MapsRegion* region) {
    while (!rest_.empty()) {
        size_t newline = rest_.find('\n');
        std::string_view line = rest_.substr(0, newline);
        // The line is taken off before it is parsed, so a malformed one cannot be met again. A
        // last line without a newline takes all that is left.
        rest_.remove_prefix(newline == std::string_view::npos ? rest_.size() : newline + 1);
        if (ParseMapsLine(line, region)) return true;
    }
    return false;
}

bool FindRegion(std::string_view text, uintptr_t address, MapsRegion* region) {
    MapsReader reader(text);
    MapsRegion r;
    while (reader.Next(&r)) {
        // The end is exclusive: 0x3000-0x5000 holds 0x4fff but not 0x5000.
        if (address >= r.start && address < r.end) {
            *region = r;
            return true;
        }
    }
    return false;
}

bool FindStackBounds(uintptr_t address, uintptr_t* top, uintptr_t* bottom) {
    // 4 MiB is too much for a typical signal stack, hence the scratch memory. The regions point
    // into it, so only plain addresses leave this function.
    constexpr size_t kMapsBytes = 4 << 20;
    ScratchMemory memory(kMapsBytes);
    if (!memory.data()) return false;
    auto* text = static_cast<char*>(memory.data());
    std::string_view maps(text, ReadSelfMaps(text, kMapsBytes));
    MapsReader reader(maps);
    MapsRegion region;
    MapsRegion below;
    bool haveBelow = false;
    while (reader.Next(&region)) {
        if (address >= region.start && address < region.end) {
            if (!region.readable || !region.writable || !region.isPrivate) return false;
            *top = region.end;
            *bottom = region.start;
            // A guard touches the stack's start, allows no access and has no name. With a guard at
            // 0x7000-0x8000 and the stack at 0x8000-0x10000, bottom becomes 0x7000. Looking at
            // just the previous region is enough because the kernel lists them by rising address.
            bool guard = haveBelow && below.end == region.start && !below.readable &&
                         !below.writable && !below.executable && below.path.empty();
            if (guard) *bottom = below.start;
            return true;
        }
        below = region;
        haveBelow = true;
    }
    return false;
}

}  // namespace platform::crash
