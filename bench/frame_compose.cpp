// Composing the 738x468 install frame (cleared bitmap, background picture, progress bar and
// its lead, three lines of zhCN text), next to a memcpy of the frame's bytes; and the blend
// kernel over the whole frame next to pixman's OVER.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/gfx/alpha_blend.h"
#include "ui/images.h"
#include "ui/text_draw.h"

namespace {

using platform::gfx::Bitmap;

// Measures the drawing of a 32-bit frame against plain memory and library baselines. Picture makes
// synthetic images, and Frame keeps them with the target bitmap so that Compose can redraw the
// scene from a cleared frame, back to front. The two blend benchmarks put the same translucent
// picture on a frame that is not cleared between iterations. All four count 738 * 468 * 4 =
// 1,381,536 bytes per iteration, so their throughputs compare directly.
constexpr int kWidth = 738;
constexpr int kHeight = 468;

std::shared_ptr<Bitmap> Picture(int width, int height, bool translucent) {
    auto picture = std::make_shared<Bitmap>(width, height, 32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Colours are kept no larger than alpha, as premultiplied pixels need. At x = 10, y =
            // 10 a translucent picture has a = 100, c = 100 * 20 / 255 = 7, green 50 and blue 93.
            const uint32_t a = translucent ? static_cast<uint32_t>((x * 7 + y * 3) % 256) : 255;
            const uint32_t c = a * ((x + y) % 256) / 255;
            picture->SetPixel(x, y, a << 24 | c << 16 | (a / 2) << 8 | (a - c));
        }
    return picture;
}

struct Frame {
    Bitmap frame{kWidth, kHeight};
    std::shared_ptr<Bitmap> background = Picture(kWidth, kHeight, false);
    std::shared_ptr<Bitmap> bar = Picture(600, 14, true);
    std::shared_ptr<Bitmap> lead = Picture(40, 14, true);

    // Runs before Compose can draw text, and outside the timed loop.
    Frame() { ui::RegisterEmbeddedFont(); }

    void Compose(float progress) {
        frame.Clear();
        ui::DrawImage(frame, background, 0, 0, kWidth, kHeight, 0, 0, kWidth, kHeight, 255);
        // The same width is used for source and target, so the bar is cropped and not stretched.
        // At progress 0.5 it is 300 pixels wide.
        const float fill = 600 * progress;
        ui::DrawImage(frame, bar, 69, 380, fill, 14, 0, 0, fill, 14, 255);
        // The lead's right edge sits where the fill ends: at 0.5 it covers x from 329 to 369. A
        // fill below 40 would start it left of the bar.
        ui::DrawImage(frame, lead, 69 + fill - 40, 380, 40, 14, 0, 0, 40, 14, 255);
        const ui::Color white = {1, 1, 1, 1}, grey = {0.8f, 0.8f, 0.8f, 0.9f};
        ui::DrawWidgetText(frame, "正在安装 Halvane……（42%）", "Zelvarn", 14, white,
                           {69, 350, 600, 24}, 1);
        ui::DrawWidgetText(frame, "正在下载游戏数据", "Zelvarn", 12, grey, {69, 400, 600, 20}, 1);
        ui::DrawWidgetText(frame, "Halvane", "Zelvarn", 24, white, {0, 40, kWidth, 40}, 3);
    }
};

void BM_ComposeInstallFrame(benchmark::State& state) {
    Frame frame;
    float progress = 0.1f;
    for (auto _ : state) {
        frame.Compose(progress);
        // Moves the bar from 60 to about 540 pixels over some 800 frames and then starts again, so
        // the time is an average over many widths.
        progress = progress > 0.9f ? 0.1f : progress + 0.001f;
        benchmark::DoNotOptimize(frame.frame.Bytes().data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_ComposeInstallFrame)->Unit(benchmark::kMicrosecond);

void BM_MemcpyFrame(benchmark::State& state) {
    std::vector<uint8_t> from(size_t{kWidth} * kHeight * 4, 7), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        // Makes the compiler treat the copied bytes as read, so the memcpy cannot be dropped.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(from.size()));
}
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMicrosecond);

// The kernel alone: a translucent picture over the whole frame, with a constant alpha.
void BM_BlendFrame(benchmark::State& state) {
    Bitmap frame(kWidth, kHeight);
    const auto picture = Picture(kWidth, kHeight, true);
    for (auto _ : state) {
        platform::gfx::AlphaBlend(frame, {0, 0, kWidth, kHeight}, *picture, {0, 0, kWidth, kHeight},
                                  200, true);
        benchmark::DoNotOptimize(frame.Bytes().data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_BlendFrame)->Unit(benchmark::kMicrosecond);

void BM_PixmanOverFrame(benchmark::State& state) {
    Bitmap frame(kWidth, kHeight);
    const auto picture = Picture(kWidth, kHeight, true);
    // pixman draws straight into the bitmap's bytes. The stride of 2952 bytes assumes rows without
    // padding, and the bitmap must outlive the image.
    pixman_image_t* dst =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight,
                                 reinterpret_cast<uint32_t*>(frame.Bytes().data()), kWidth * 4);
    // The cast is needed because pixman takes a non-const pointer; as a source the picture is only
    // read.
    pixman_image_t* src = pixman_image_create_bits(
        PIXMAN_a8r8g8b8, kWidth, kHeight,
        reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(picture->Bytes().data())), kWidth * 4);
    // pixman channels are 16 bits wide, so 200 becomes 200 * 257 = 51400, the same fraction of
    // full scale. As a mask it plays the part of the constant alpha above.
    const pixman_color_t maskColor = {0, 0, 0, 200 * 257};
    pixman_image_t* mask = pixman_image_create_solid_fill(&maskColor);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, src, mask, dst, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
        benchmark::DoNotOptimize(frame.Bytes().data());
    }
    // Releases the pixman images only; the pixels still belong to the bitmaps.
    pixman_image_unref(mask);
    pixman_image_unref(src);
    pixman_image_unref(dst);
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_PixmanOverFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
