/*
 * Turns a widget's UTF-8 string into pixels on a target bitmap. DrawWidgetText forwards to
 * DrawWidgetTextWithIcon, which gets a font from GetFont, decodes the string and leaves the
 * drawing to DrawTextIntoDib. The font cache, the scratch bitmap and the default face are statics
 * shared by all calls without a lock, which is why they belong to one thread. ChooseLocaleFontFace
 * only returns a name; DefaultFace changes when that name is passed to SetDefaultFace.
 */
#include "ui/text_draw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "platform/gfx/alpha_blend.h"

namespace ui {
namespace {

using platform::gfx::Bitmap;
using platform::gfx::TruncateToInt;
namespace text = platform::text;

std::string& DefaultFaceStore() {
    static std::string face = kEmbeddedFontFamily;
    return face;
}

// Fonts are never freed.
std::unordered_map<std::string, FontHandle>& FontCache() {
    // The map is on the heap and not deleted, so no destructor releases fonts while the process
    // exits.
    static auto* cache = new std::unordered_map<std::string, FontHandle>;
    return *cache;
}

Bitmap& Scratch() {
    static Bitmap scratch;
    return scratch;
}

// Truncates instead of rounding: 0.5 gives 127, and values above 1 stop at 255.
uint8_t AlphaByte(float alpha) {
    if (!(alpha > 0)) return 0;  // NaN as 0
    return static_cast<uint8_t>(std::min(255.0f, alpha * 255.0f));
}

uint32_t Channel255(float value) {
    if (!(value > 0)) return 0;
    return static_cast<uint32_t>(std::min(255.0f, value * 255.0f));
}

// Folds ASCII letters only; other bytes must be equal. The sizes are compared first because
// std::equal reads as many characters from b as a has.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

}  // namespace

// The reference is to the stored string itself, so a later SetDefaultFace changes what its holders
// see.
const std::string& DefaultFace() {
    return DefaultFaceStore();
}

void SetDefaultFace(std::string face) {
    DefaultFaceStore() = std::move(face);
}

std::string FontKey(std::string_view face, double size) {
    const std::string name(face);
    char buffer[64];
    // Six decimals are kept, so sizes that differ only beyond them share one key and one font.
    std::snprintf(buffer, sizeof buffer, "%f", std::fabs(size));
    return name + "-" + buffer + "-normal";
}

FontHandle GetFont(std::string_view face, double size) {
    const std::string key = FontKey(face, size);
    auto& cache = FontCache();
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    FontHandle font = text::OpenFont(face, std::fabs(size));
    // A failed open is not cached; the next call for the same key tries again.
    if (font) cache.emplace(key, font);
    return font;
}

// Layout 5 (1 + 4) adds kSingleLine and kVCenter; flags already in baseFlags stay set.
unsigned LayoutToDrawTextFlags(unsigned layout, unsigned baseFlags) {
    unsigned flags = baseFlags;
    if (layout & 1u) flags |= text::kSingleLine;
    if (layout & 2u) flags |= text::kCenter;
    if (layout & 4u) flags |= text::kVCenter;
    if (layout & 8u) flags |= text::kPathEllipsis;
    return flags;
}

void DrawTextIntoDib(Bitmap& target, std::u32string_view content, text::Font& font, Color color,
                     RectF rect, unsigned layout, const Picture& icon, RectF iconBox) {
    const int w = TruncateToInt(rect.w), h = TruncateToInt(rect.h);
    // Leaving here skips the icon too, and comes before any bitmap of this size is made.
    if (w <= 0 || h <= 0 || !Bitmap::SizeAllowed(w, h)) return;
    Bitmap& scratch = Scratch();
    // The replacement is exactly w x h, so one side can shrink: a 100 x 50 text after a 400 x 20
    // one leaves a 100 x 50 scratch.
    if (scratch.empty() || scratch.width() < w || scratch.height() < h) scratch = Bitmap(w, h);
    // Only the w x h corner is drawn, converted and blended, so only it is cleared.
    for (int y = 0; y < h; ++y) std::fill_n(scratch.Row(y), static_cast<size_t>(w) * 4, uint8_t{0});

    // Drawn clipped to the w x h corner: what a no-clip draw puts beyond it is never blended.
    const unsigned flags = LayoutToDrawTextFlags(layout, text::kWordBreak);
    text::DrawText(&scratch, content, font, {0, 0, w, h}, flags);

    const uint32_t blue = Channel255(color.b), green = Channel255(color.g),
                   red = Channel255(color.r);
    for (int y = 0; y < h; ++y) {
        uint8_t* p = scratch.Row(y);
        for (int x = 0; x < w; ++x, p += 4) {
            // The first byte is read as the pixel's coverage before the colour overwrites it. The
            // colour is stored already multiplied by the coverage; a half covered pixel (128) of
            // full red gets (255 x 128) >> 8 = 127 in red and 128 in alpha.
            const uint32_t c = p[0];
            p[0] = static_cast<uint8_t>((blue * c) >> 8);
            p[1] = static_cast<uint8_t>((green * c) >> 8);
            p[2] = static_cast<uint8_t>((red * c) >> 8);
            p[3] = static_cast<uint8_t>(c);
        }
    }
    const int x = TruncateToInt(rect.x), y = TruncateToInt(rect.y);
    // Coverage is held per pixel in the scratch, while the colour's own alpha is one value for the
    // whole blend. The icon gets the same value, so both fade together.
    const uint8_t alpha = AlphaByte(color.a);
    platform::gfx::AlphaBlend(target, {x, y, w, h}, scratch, {0, 0, w, h}, alpha, true);

    if (!icon) return;
    const int textWidth =
        text::DrawText(nullptr, content, font, {0, 0, w, h},
                       LayoutToDrawTextFlags(layout, text::kWordBreak | text::kCalcRect))
            .w;
    // Centred text of width t starts at (w - t) / 2 and so ends at (t + w) / 2: 40 in 200 ends at
    // 120. Other text ends at its own width.
    const float offset =
        (layout & 2u) ? static_cast<float>((textWidth + w) / 2) : static_cast<float>(textWidth);
    // Fractions are added before truncating: a rect.x of 10.5, a box x of 2.5 and an offset of 40
    // give 53.
    const float iconX = rect.x + iconBox.x + offset, iconY = rect.y + iconBox.y;
    platform::gfx::AlphaBlend(target,
                              {TruncateToInt(iconX), TruncateToInt(iconY), TruncateToInt(iconBox.w),
                               TruncateToInt(iconBox.h)},
                              *icon, {0, 0, TruncateToInt(iconBox.w), TruncateToInt(iconBox.h)},
                              alpha, true);
}

void DrawWidgetText(Bitmap& target, std::string_view content, std::string_view face, float size,
                    Color color, RectF rect, unsigned layout) {
    // The null picture makes DrawTextIntoDib return right after the text.
    DrawWidgetTextWithIcon(target, content, face, size, color, rect, layout, nullptr, {});
}

void DrawWidgetTextWithIcon(Bitmap& target, std::string_view content, std::string_view face,
                            float size, Color color, RectF rect, unsigned layout,
                            const Picture& icon, RectF iconBox) {
    const FontHandle font = GetFont(face, size);
    // Without a font the icon is not drawn either.
    if (!font) return;
    DrawTextIntoDib(target, text::DecodeUtf8(content), *font, color, rect, layout, icon, iconBox);
}

std::string ChooseLocaleFontFace(std::string_view locale, const FamilyCheck& isInstalled) {
    struct Candidates {
        const char* locale;
        std::vector<const char*> families;
    };
    // The Windows families first, then the ones a Linux system has.
    static const Candidates kCandidates[] = {
        {"koKR", {"맑은 고딕", "Malgun Gothic", "Noto Sans CJK KR", "WenQuanYi Micro Hei"}},
        {"zhCN", {"微软雅黑", "Microsoft YaHei", "Noto Sans CJK SC", "WenQuanYi Micro Hei"}},
        {"zhTW", {"微軟正黑", "Microsoft JhengHei", "Noto Sans CJK TC", "WenQuanYi Micro Hei"}},
    };
    // The first entry that matches the locale decides. Its families are asked in list order up to
    // the first hit; for a locale without an entry isInstalled is not called.
    for (const Candidates& candidates : kCandidates) {
        if (!EqualsIgnoringCase(locale, candidates.locale)) continue;
        for (const char* family : candidates.families)
            if (isInstalled(family)) return family;
        return "";
    }
    return "";
}

}  // namespace ui
