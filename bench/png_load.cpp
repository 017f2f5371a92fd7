// Decoding a 738x468 RGBA PNG (the size of the install screen's art) through the loader, next
// to libpng's simplified reader decoding the same file to BGRA.
#include <benchmark/benchmark.h>
#include <png.h>

#include <vector>

#include "ui/png_loader.h"

namespace {

// Times ui::LoadPng and libpng's png_image calls on one PNG held in memory. File() draws a picture
// and encodes it on first use, and both benchmarks decode that same buffer, so no disk access is
// measured. Throughput counts the encoded bytes, not the pixels.
constexpr int kWidth = 738;
constexpr int kHeight = 468;

const std::vector<uint8_t>& File() {
    static const std::vector<uint8_t> file = [] {
        platform::gfx::Bitmap art(kWidth, kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                // Alpha runs from 128 to 255 and no colour exceeds it, as premultiplied pixels
                // require. At x = 100, y = 0: a = 228, c = 228 * 44 / 255 = 39, so red is 39,
                // green 19 and blue 94.
                const uint32_t a = 128 + (x + y) % 128;
                const uint32_t c = a * ((x * 3 + y) % 256) / 255;
                art.SetPixel(x, y, a << 24 | c << 16 | (c / 2) << 8 | (a - c) / 2);
            }
        return ui::EncodePng(art);
    }();
    return file;
}

void BM_LoadPng(benchmark::State& state) {
    for (auto _ : state) {
        // A new reader for each pass, so decoding starts at the first byte again.
        ui::CReadFromBuffer reader(File());
        ui::Picture picture = ui::LoadPng(&reader);
        benchmark::DoNotOptimize(picture.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(File().size()));
}
BENCHMARK(BM_LoadPng)->Unit(benchmark::kMicrosecond);

void BM_PngImageFinishRead(benchmark::State& state) {
    // Four bytes per pixel without row padding, 1381536 in all, which matches the row stride of 0
    // passed below.
    std::vector<uint8_t> pixels(size_t{kWidth} * kHeight * 4);
    for (auto _ : state) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, File().data(), File().size());
        // Set between the two calls on purpose: begin_read fills in the file's own format, and
        // changing it here asks finish_read to convert to BGRA.
        image.format = PNG_FORMAT_BGRA;
        png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
        png_image_free(&image);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(File().size()));
}
BENCHMARK(BM_PngImageFinishRead)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
