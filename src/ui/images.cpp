/*
 * Finds PNG resources by name, decodes them and keeps the pictures in one process-wide map behind
 * a mutex, and draws parts of them. Pictures are shared pointers, so one handed out earlier
 * outlives a cache reset.
 */
#include "ui/images.h"

#include <map>
#include <mutex>
#include <string>

#include "platform/gfx/alpha_blend.h"
#include "platform/resources/resources.h"

namespace ui {
namespace {

using platform::gfx::TruncateToInt;

// Folds ASCII letters only; other bytes stay as they are.
std::string Folded(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

struct ImageCache {
    std::mutex mutex;
    std::map<std::string, Picture> pictures;
};

ImageCache& Cache() {
    static ImageCache cache;
    return cache;
}

}  // namespace

Picture GetImage(std::string_view name) {
    ImageCache& cache = Cache();
    // Held through the decode too, so two threads asking for one name cannot decode it twice.
    std::lock_guard<std::mutex> lock(cache.mutex);
    const std::string key = Folded(name);
    if (auto it = cache.pictures.find(key); it != cache.pictures.end()) return it->second;
    const auto bytes = platform::resources::Find("PNG", name);
    if (!bytes) return nullptr;
    CReadFromBuffer reader(*bytes);
    Picture picture = LoadPng(&reader);
    // A null picture from a failed decode is stored as well, while a missing resource has already
    // returned above.
    cache.pictures.emplace(key, picture);
    return picture;
}

void ResetImageCache() {
    ImageCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.pictures.clear();
}

void DrawImage(platform::gfx::Bitmap& target, const Picture& picture, float x, float y, float width,
               float height, float sourceX, float sourceY, float sourceWidth, float sourceHeight,
               uint8_t constantAlpha) {
    // Drawing nothing for null lets callers pass the result of GetImage unchecked.
    if (!picture) return;
    platform::gfx::AlphaBlend(
        target, {TruncateToInt(x), TruncateToInt(y), TruncateToInt(width), TruncateToInt(height)},
        *picture,
        {TruncateToInt(sourceX), TruncateToInt(sourceY), TruncateToInt(sourceWidth),
         TruncateToInt(sourceHeight)},
        constantAlpha, true);
}

}  // namespace ui
