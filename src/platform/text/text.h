#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/gfx/bitmap.h"

// Text through FreeType and fontconfig, in the manner of GDI's fonts and DrawTextW: fonts added
// from memory under a family name, fonts opened by family and pixel size, and grey coverage
// drawn white on black. A code point that the font lacks is drawn from a system font that has
// it (found through fontconfig once per code point). UI thread only.
namespace platform::text {

// Layout flags, as the DT_ flags of the same names.
inline constexpr unsigned kSingleLine = 1u << 0;
inline constexpr unsigned kCenter = 1u << 1;
inline constexpr unsigned kVCenter = 1u << 2;       // single line only
inline constexpr unsigned kWordBreak = 1u << 3;     // at spaces, between Han/kana/Hangul, at '\n'
inline constexpr unsigned kPathEllipsis = 1u << 4;  // "start...\last" when the line is too long
inline constexpr unsigned kNoClip = 1u << 5;
inline constexpr unsigned kCalcRect = 1u << 6;  // measure only

// Registers the font in BYTES under FAMILY, whatever name the font gives itself; the bytes are
// copied. False when FreeType cannot read them.
bool AddMemoryFont(std::span<const uint8_t> bytes, std::string_view family);

// A memory font of that family, or a system font whose family is exactly that name (letter
// case aside); a substitute that fontconfig would pick does not count.
bool IsFamilyInstalled(std::string_view family);

class Font;

// The font of that family with an em height of trunc(pixelSize) pixels (at least 1). A family
// that is not installed gets fontconfig's substitute. Null only when no font exists at all.
std::shared_ptr<Font> OpenFont(std::string_view family, double pixelSize);

// The family the font was asked for, and the file it came from ("memory:<family>" for a
// memory font).
std::string FontFamily(const Font& font);
std::string FontSource(const Font& font);
// Pixels from one baseline to the next.
int LineHeight(const Font& font);
// True when the font, or the fallback for the code point, has a glyph for it.
bool CanDraw(Font& font, char32_t cp);

// Code points of UTF-8 text; a bad sequence becomes U+FFFD.
std::u32string DecodeUtf8(std::string_view text);

// Lays the text out in RECT (relative to the target) with the flags and draws its coverage into
// the blue, green and red bytes of TARGET (white on black; the brighter value wins), clipped to
// the target and, without kNoClip, to the rectangle. With kCalcRect nothing is drawn and target
// may be null. Returns the rectangle the text takes: RECT's origin, the widest line's width and
// the lines' height.
gfx::Rect DrawText(gfx::Bitmap* target, std::u32string_view text, Font& font, gfx::Rect rect,
                   unsigned flags);

}  // namespace platform::text
