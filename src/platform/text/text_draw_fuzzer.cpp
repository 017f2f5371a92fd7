// Lays out and draws arbitrary UTF-8 (paths and messages that come from outside) in an
// arbitrary rectangle with arbitrary flags: the first byte picks the flags, the next eight the
// rectangle (four signed 16-bit values, scaled), the rest is the text. Nothing may be written
// outside the bitmap, and the measured height is whole lines.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/gfx/bitmap.h"
#include "platform/text/text.h"

namespace text = platform::text;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto font = text::OpenFont("DejaVu Sans", 12);
    if (!font || size < 9) return 0;
    const unsigned flags = data[0];
    auto value = [&](size_t at) {
        const auto raw = static_cast<int16_t>(data[at] | data[at + 1] << 8);
        return raw * 8;  // reaches well past the bitmap on every side
    };
    const platform::gfx::Rect rect = {value(1), value(3), value(5), value(7)};
    const std::u32string decoded = text::DecodeUtf8(
        std::string_view(reinterpret_cast<const char*>(data + 9), size - 9));
    platform::gfx::Bitmap bitmap(64, 32);
    const platform::gfx::Rect taken = text::DrawText(&bitmap, decoded, *font, rect, flags);
    if (taken.h < 0 || taken.h % text::LineHeight(*font) != 0) std::abort();
    return 0;
}
