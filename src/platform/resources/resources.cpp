/*
 * Looks resources up by type and name, first in a map of overrides and then by binary search in
 * the generated table. SetEntry and RemoveEntry both go through Put, which stores bytes or a null
 * marker under a folded key; ResetEntries empties the map. The overrides are guarded by one mutex,
 * while the table is read without it.
 */
#include "platform/resources/resources.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/resources/generated_entries.h"

namespace platform::resources {
namespace {

// Folds ASCII letters alone and ignores the locale, so the order cannot shift with the user's
// settings.
char Fold(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Orders as the generator sorts: byte-wise over the upper-cased ASCII letters.
int CompareNoCase(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Compared as unsigned, since a signed char would put bytes from 0x80 up before the ASCII
        // ones.
        const unsigned char x = static_cast<unsigned char>(Fold(a[i]));
        const unsigned char y = static_cast<unsigned char>(Fold(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    // With an equal common part the shorter one comes first: "JSO" before "JSON".
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

std::string FoldedKey(std::string_view type, std::string_view name) {
    std::string key;
    key.reserve(type.size() + name.size() + 1);
    for (char c : type) key.push_back(Fold(c));
    key.push_back('\0');  // neither part holds a NUL, so the pair stays unambiguous
    for (char c : name) key.push_back(Fold(c));
    return key;
}

struct Override {
    // Null for a removed entry.
    std::shared_ptr<const std::vector<uint8_t>> bytes;
};

struct Overrides {
    std::mutex lock;
    std::map<std::string, Override> entries;
    // Bytes of replaced entries, kept until ResetEntries so that spans handed out stay valid.
    std::vector<std::shared_ptr<const std::vector<uint8_t>>> retired;
    // Set by Put and cleared by ResetEntries; while it is false, Find skips building a key.
    bool any = false;
};

Overrides& GetOverrides() {
    static Overrides* overrides = new Overrides;  // never destroyed: lookups may run at exit
    return *overrides;
}

// Depends on the table being sorted by CompareNoCase on type, then name; an entry out of order
// could be missed.
std::optional<std::span<const uint8_t>> FindBuiltIn(std::string_view type, std::string_view name) {
    const std::span<const BuiltInEntry> entries = GeneratedEntries();
    // The 0 is a placeholder for the value lower_bound wants; the comparison uses the captured
    // type and name instead.
    auto it = std::lower_bound(entries.begin(), entries.end(), 0, [&](const BuiltInEntry& e, int) {
        int c = CompareNoCase(e.type, type);
        if (c == 0) c = CompareNoCase(e.name, name);
        return c < 0;
    });
    // lower_bound gives the first entry not less than the key, which may be a different one, so
    // equality is checked here.
    if (it == entries.end() || CompareNoCase(it->type, type) != 0 ||
        CompareNoCase(it->name, name) != 0)
        return std::nullopt;
    return std::span<const uint8_t>(it->data, it->size);
}

}  // namespace

std::span<const BuiltInEntry> BuiltInEntries() {
    return GeneratedEntries();
}

std::optional<std::span<const uint8_t>> Find(std::string_view type, std::string_view name) {
    Overrides& overrides = GetOverrides();
    {
        std::lock_guard<std::mutex> guard(overrides.lock);
        if (overrides.any) {
            auto it = overrides.entries.find(FoldedKey(type, name));
            if (it != overrides.entries.end()) {
                // A removed entry ends the search here; falling through would bring the built-in
                // one back.
                if (!it->second.bytes) return std::nullopt;
                // The span outlives the lock because the vector stays owned by the map, or by
                // retired once replaced.
                return std::span<const uint8_t>(*it->second.bytes);
            }
        }
    }
    return FindBuiltIn(type, name);
}

std::optional<std::string_view> FindText(std::string_view type, std::string_view name) {
    auto bytes = Find(type, name);
    if (!bytes) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

namespace {

void Put(std::string_view type, std::string_view name,
         std::shared_ptr<const std::vector<uint8_t>> bytes) {
    Overrides& overrides = GetOverrides();
    std::lock_guard<std::mutex> guard(overrides.lock);
    // A new key starts with null bytes, so there is nothing to retire the first time.
    Override& entry = overrides.entries[FoldedKey(type, name)];
    if (entry.bytes) overrides.retired.push_back(std::move(entry.bytes));
    entry.bytes = std::move(bytes);
    overrides.any = true;
}

}  // namespace

void SetEntry(std::string_view type, std::string_view name, std::span<const uint8_t> bytes) {
    Put(type, name, std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end()));
}

void SetEntry(std::string_view type, std::string_view name, std::string_view bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    SetEntry(type, name, std::span<const uint8_t>(data, bytes.size()));
}

void RemoveEntry(std::string_view type, std::string_view name) {
    Put(type, name, nullptr);
}

void ResetEntries() {
    Overrides& overrides = GetOverrides();
    std::lock_guard<std::mutex> guard(overrides.lock);
    overrides.entries.clear();
    // Spans that Find gave out for set entries dangle from here on; those into the built-in table
    // do not.
    overrides.retired.clear();
    overrides.any = false;
}

}  // namespace platform::resources
