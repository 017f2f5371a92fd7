/*
 * Gives paths small numbers, the same one for spellings that normalise alike. GetPathId tries the
 * text as given, then its normalised form, and remembers the new spelling for next time. One lock
 * guards both maps and the counter. Clearing or freeing the cache keeps the counter running, so a
 * path asked for again gets a new number.
 */
#include "core/file/path_id.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/file/file.h"

namespace Zelvarn::File {

namespace {

struct Cache {
    std::unordered_map<std::string, uint32_t> byText;
    std::unordered_map<std::string, uint32_t> byNormalised;
};

std::recursive_mutex g_lock;
std::unique_ptr<Cache> g_cache;
uint32_t g_counter = 0;

// Separators, full path, no trailing separator, lower case; empty when there is no full form
// (a path that does not fit is not cut into another path).
std::string Normalise(const char* path) {
    // 259 characters is the longest accepted, leaving room for the terminator. The path must not
    // be null, which GetPathId checks first.
    if (strlen(path) >= static_cast<size_t>(kPathCharacters)) return std::string();
    char full[kPathCharacters];
    if (!GetFullPath(path, full)) return std::string();
    std::string text = full;
    while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    for (char& c : text) {
        if (c == '\\') c = '/';
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

}  // namespace

uint32_t GetPathId(const char* path) {
    if (!path) return 0;
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (!g_cache) g_cache = std::make_unique<Cache>();
    auto known = g_cache->byText.find(path);
    if (known != g_cache->byText.end() && known->second != 0) return known->second;

    std::string normalised = Normalise(path);
    // Nothing is stored for a failure, so a later call tries again.
    if (normalised.empty()) return 0;
    auto same = g_cache->byNormalised.find(normalised);
    // After "A/b", the spelling "a\B" normalises to the same text and takes its number.
    if (same != g_cache->byNormalised.end()) {
        g_cache->byText[path] = same->second;
        return same->second;
    }
    // Counting up first makes 1 the first number and keeps 0 for no answer.
    const uint32_t id = ++g_counter;
    g_cache->byNormalised.emplace(std::move(normalised), id);
    g_cache->byText[path] = id;
    return id;
}

void ClearPathIdCache() {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (g_cache) {
        g_cache->byText.clear();
        g_cache->byNormalised.clear();
    }
}

// Unlike Normalise, this keeps the case and any trailing separator.
std::string ToFullPath(const char* path) {
    char full[kPathCharacters];
    if (!GetFullPath(path, full)) return std::string();
    for (char* c = full; *c; ++c)
        if (*c == '\\') *c = '/';
    return full;
}

void FreePathIdCache() {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    // The next GetPathId builds a new, empty cache.
    g_cache.reset();
}

}  // namespace Zelvarn::File
