// A 50-character zhCN label drawn as a widget draws it (scratch bitmap, colouring, blend), next
// to a bare FreeType loop that loads and renders the same glyphs from the same font file.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <string>

#include "platform/gfx/bitmap.h"
#include "platform/text/text.h"
#include "ui/text_draw.h"

namespace {

constexpr char kLabel[] =
    "正在安装 Halvane，请稍候。安装完成后将自动启动游戏，如需卸载请打开设置中的应用列表。谢谢使用";

void BM_WidgetLabel(benchmark::State& state) {
    ui::RegisterEmbeddedFont();
    platform::gfx::Bitmap frame(738, 468);
    for (auto _ : state) {
        ui::DrawWidgetText(frame, kLabel, "Zelvarn", 14, {1, 1, 1, 1}, {20, 200, 700, 40}, 1);
        benchmark::DoNotOptimize(frame.Bytes().data());
    }
}
BENCHMARK(BM_WidgetLabel)->Unit(benchmark::kMicrosecond);

void BM_FreeTypeLoop(benchmark::State& state) {
    FT_Library library;
    FT_Init_FreeType(&library);
    FT_Face face;
    const auto bytes = ui::EmbeddedFontBytes();
    FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face);
    FT_Set_Pixel_Sizes(face, 0, 14);
    const std::u32string label = platform::text::DecodeUtf8(kLabel);
    for (auto _ : state) {
        for (char32_t c : label) {
            FT_Load_Glyph(face, FT_Get_Char_Index(face, c), FT_LOAD_DEFAULT);
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
            benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
        }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}
BENCHMARK(BM_FreeTypeLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
