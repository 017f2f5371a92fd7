#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The process's memory map (/proc/self/maps), read and parsed without the heap so that a
// signal handler can use it.
namespace platform::crash {

struct MapsRegion {
    uintptr_t start = 0;
    uintptr_t end = 0;
    bool readable = false;
    bool writable = false;
    bool executable = false;
    bool isPrivate = false;
    uint64_t offset = 0;
    uint64_t inode = 0;
    std::string_view path;  // "" for anonymous memory; points into the parsed text
};

// Reads the whole map into buffer; the length, or 0 when it cannot be read. A map longer than
// the buffer is cut at its last whole line.
size_t ReadSelfMaps(char* buffer, size_t size);

// Parses one line ("start-end perms offset dev inode path"); false for a malformed one.
bool ParseMapsLine(std::string_view line, MapsRegion* region);

// Walks the lines of a map text.
class MapsReader {
  public:
    explicit MapsReader(std::string_view text) : rest_(text) {}
    // The next well-formed region; malformed lines are passed over. False at the end.
    bool Next(MapsRegion* region);

  private:
    std::string_view rest_;
};

// The region that holds the address; false when none does.
bool FindRegion(std::string_view text, uintptr_t address, MapsRegion* region);

// The stack that holds the address: top is the end of its region (which must be private and
// readable and writable), bottom its start, taken down over a guard region right below it.
// Reads the map itself; false when the address is not in such a region.
bool FindStackBounds(uintptr_t address, uintptr_t* top, uintptr_t* bottom);

}  // namespace platform::crash
