#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// The resources built into the program: every file of the source tree's resources/ folder and
// the tables generated from its sources, found by type and name without regard to ASCII letter
// case, as FindResource finds them in an executable.
namespace platform::resources {

// One entry of the table as the build laid it down; the bytes live as long as the program.
struct BuiltInEntry {
    const char* type;
    const char* name;
    const uint8_t* data;
    size_t size;
};

// The built-in entries, ordered by type and then name, both compared without regard to case.
std::span<const BuiltInEntry> BuiltInEntries();

// The bytes of the resource of that type and name, or nothing when there is none. A resource may
// be empty, which is not the same as missing. The bytes stay valid until the program ends, or,
// for an entry a test set, until ResetEntries.
std::optional<std::span<const uint8_t>> Find(std::string_view type, std::string_view name);

// The same bytes as text (the bytes are not checked to be UTF-8).
std::optional<std::string_view> FindText(std::string_view type, std::string_view name);

// The seam for tests. Changes apply over the built-in table and are meant for points where no
// other thread looks resources up.
//
// Adds the entry, or replaces the one of that type and name; the table keeps its own copy.
void SetEntry(std::string_view type, std::string_view name, std::span<const uint8_t> bytes);
void SetEntry(std::string_view type, std::string_view name, std::string_view bytes);
// Hides the entry of that type and name, built in or set.
void RemoveEntry(std::string_view type, std::string_view name);
// Undoes every SetEntry and RemoveEntry: the built-in table again.
void ResetEntries();

// Resets the entries when it goes, so that a test's changes end with the test.
class ScopedEntries {
  public:
    ScopedEntries() = default;
    ScopedEntries(const ScopedEntries&) = delete;
    ScopedEntries& operator=(const ScopedEntries&) = delete;
    ~ScopedEntries() { ResetEntries(); }
};

}  // namespace platform::resources
