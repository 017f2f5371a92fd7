#include <cstdint>

#include "ui/text_draw.h"

// The font file is copied into the build folder and assembled into read-only data.
#ifndef ZV_EMBEDDED_FONT_PATH
#error "ZV_EMBEDDED_FONT_PATH names the font file to embed"
#endif

asm(".section .rodata\n"
    ".balign 16\n"
    ".globl zv_embedded_font_begin\n"
    "zv_embedded_font_begin:\n"
    ".incbin \"" ZV_EMBEDDED_FONT_PATH
    "\"\n"
    ".globl zv_embedded_font_end\n"
    "zv_embedded_font_end:\n"
    ".previous\n");

extern "C" const uint8_t zv_embedded_font_begin[];
extern "C" const uint8_t zv_embedded_font_end[];

namespace ui {

std::span<const uint8_t> EmbeddedFontBytes() {
    return {zv_embedded_font_begin, zv_embedded_font_end};
}

bool RegisterEmbeddedFont() {
    static const bool registered =
        platform::text::AddMemoryFont(EmbeddedFontBytes(), kEmbeddedFontFamily);
    return registered;
}

}  // namespace ui
