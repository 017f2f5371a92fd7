#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/gfx/bitmap.h"
#include "platform/text/text.h"
#include "ui/png_loader.h"

// The widgets' text: fonts cached per face and size, text drawn white on black into a scratch
// bitmap, coloured with its coverage as alpha and blended onto the target, and the font family
// that covers the locale's script. UI thread only.
namespace ui {

using FontHandle = std::shared_ptr<platform::text::Font>;

struct Color {
    float r = 0, g = 0, b = 0, a = 1;  // 0..1
};

struct RectF {
    float x = 0, y = 0, w = 0, h = 0;
};

// The family of the embedded font.
inline constexpr char kEmbeddedFontFamily[] = "Zelvarn";

// The bytes of the embedded "ZelvarnReg.ttf".
std::span<const uint8_t> EmbeddedFontBytes();
// Adds the embedded font to the process under kEmbeddedFontFamily; once, later calls answer
// the first one's result.
bool RegisterEmbeddedFont();

// The face of widgets that name none: "Zelvarn" until the window sets the locale's family.
const std::string& DefaultFace();
void SetDefaultFace(std::string face);

// "%s-%f-%s" of the face, the absolute size and "normal".
std::string FontKey(std::string_view face, double size);
// The font of that face and size, created once per key and never freed. Null when no font
// exists on the system at all.
FontHandle GetFont(std::string_view face, double size);

// Layout bits 0 to 3 (single line, centred, vertically centred, path ellipsis) added to the base
// flags; further bits are ignored.
unsigned LayoutToDrawTextFlags(unsigned layout, unsigned baseFlags);

// Draws the text in the rectangle: nothing when its truncated width or height is not positive;
// constant alpha = trunc(colour alpha x 255). With an icon, the icon (its box relative to the
// rectangle) is drawn 1:1 after the end of the text.
void DrawTextIntoDib(platform::gfx::Bitmap& target, std::u32string_view text,
                     platform::text::Font& font, Color color, RectF rect, unsigned layout,
                     const Picture& icon = nullptr, RectF iconBox = {});

void DrawWidgetText(platform::gfx::Bitmap& target, std::string_view text, std::string_view face,
                    float size, Color color, RectF rect, unsigned layout);
void DrawWidgetTextWithIcon(platform::gfx::Bitmap& target, std::string_view text,
                            std::string_view face, float size, Color color, RectF rect,
                            unsigned layout, const Picture& icon, RectF iconBox);

// The family for the locale's script among the candidates that are installed, or "" (the
// default face stays). koKR, zhCN and zhTW have candidates (letter case of the tag aside).
using FamilyCheck = std::function<bool(std::string_view family)>;
std::string ChooseLocaleFontFace(
    std::string_view locale, const FamilyCheck& isInstalled = platform::text::IsFamilyInstalled);

}  // namespace ui
