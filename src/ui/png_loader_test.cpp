/*
 * Checks the loader with small PNGs built in memory: the conversion of each listed format, the
 * error for damaged or oversized files, and the alpha arithmetic in both directions. Two helpers
 * load from bytes, one giving the bitmap and the other the error text, so that tests can tell at
 * which stage a file was refused.
 */
#include "ui/png_loader.h"

#include <gtest/gtest.h>

#include "ui/png_test_files.h"

namespace ui {
namespace {

using testing::MakePng;
using testing::PngSpec;

std::unique_ptr<platform::gfx::Bitmap> Load(const std::vector<uint8_t>& bytes) {
    CReadFromBuffer reader(bytes);
    return LoadPngOrThrow(reader);
}

// The fixed text for success is unlike the loader's messages, so a test can compare against it to
// require a failure.
std::string LoadError(const std::vector<uint8_t>& bytes) {
    try {
        Load(bytes);
    } catch (const CPngLoadError& error) {
        return error.what();
    }
    return "(loaded)";
}

TEST(CReadFromBuffer, ReadsUpToTheEndThenAnswersMinusOne) {
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5};
    CReadFromBuffer reader(data);
    uint8_t buffer[4];
    EXPECT_EQ(reader.Read(buffer, 4), 4);
    // One byte is left, so a request for four gives a short count and not an error.
    EXPECT_EQ(reader.Read(buffer, 4), 1);
    EXPECT_EQ(buffer[0], 5);
    EXPECT_EQ(reader.Read(buffer, 4), -1);
    CReadFromBuffer closed(data);
    closed.Close();
    EXPECT_EQ(closed.Read(buffer, 4), -1);
    CReadFromBuffer empty({});
    EXPECT_EQ(empty.Read(buffer, 4), -1);
}

TEST(LoadPng, ConvertsEveryAcceptedFormatToTopDownBgra) {
    struct Case {
        const char* name;
        PngSpec spec;
        int bitsPerPixel;
        std::vector<uint32_t> pixels;  // 0xAARRGGBB, premultiplied, row by row
    };
    // Expected values follow from integer arithmetic. Palette colour 200, 100, 50 at alpha 128
    // becomes 100, 50, 25, or 0x64, 0x32, 0x19. Grey 200 at alpha 51 becomes 10200 / 255 = 40, or
    // 0x28. The 1-bit sample byte 0x40 starts with the bits 0 and 1, so black comes before white.
    // The 16-bit samples keep their high bytes, and 64 with gamma 1.0 becomes 136, or 0x88.
    const Case cases[] = {
        {"palette with transparency",
         {.width = 2,
          .colorType = PNG_COLOR_TYPE_PALETTE,
          .samples = {0, 1},
          .palette = {{200, 100, 50}, {10, 20, 30}},
          .transparency = {128, 255}},
         32,
         {0x80643219, 0xFF0A141E}},
        {"palette without transparency",
         {.colorType = PNG_COLOR_TYPE_PALETTE, .samples = {0}, .palette = {{200, 100, 50}}},
         24,
         {0xFFC86432}},
        {"16-bit RGB cut to 8 bits",
         {.bitDepth = 16, .samples = {0xAB, 0x12, 0xCD, 0x34, 0xEF, 0x56}},
         24,
         {0xFFABCDEF}},
        {"RGBA premultiplied",
         {.colorType = PNG_COLOR_TYPE_RGB_ALPHA, .samples = {255, 128, 0, 128}},
         32,
         {0x80804000}},
        {"1-bit grey",
         {.width = 2, .colorType = PNG_COLOR_TYPE_GRAY, .bitDepth = 1, .samples = {0x40}},
         24,
         {0xFF000000, 0xFFFFFFFF}},
        {"grey with alpha",
         {.colorType = PNG_COLOR_TYPE_GRAY_ALPHA, .samples = {200, 51}},
         32,
         {0x33282828}},
        {"rows stay top-down",
         {.height = 2, .samples = {255, 0, 0, 0, 0, 255}},
         24,
         {0xFFFF0000, 0xFF0000FF}},
        {"interlaced",
         {.width = 3,
          .height = 3,
          .samples = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                      15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27},
          .interlaced = true},
         24,
         {0xFF010203, 0xFF040506, 0xFF070809, 0xFF0A0B0C, 0xFF0D0E0F, 0xFF101112, 0xFF131415,
          0xFF161718, 0xFF191A1B}},
        {"no gAMA: no correction", {.samples = {64, 64, 64}}, 24, {0xFF404040}},
        {"gAMA 1.0: corrected for a 2.2 screen",
         {.samples = {64, 64, 64}, .gamma = 1.0},
         24,
         {0xFF888888}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bitmap = Load(MakePng(c.spec));
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->bitsPerPixel(), c.bitsPerPixel);
        // These stop the case on a mismatch, because the pixel loop takes its coordinates from the
        // size in the spec.
        ASSERT_EQ(bitmap->width(), static_cast<int>(c.spec.width));
        ASSERT_EQ(bitmap->height(), static_cast<int>(c.spec.height));
        for (size_t i = 0; i < c.pixels.size(); ++i) {
            // Pixels are listed row by row: in the picture of width 3, index 4 is x 1, y 1.
            const int x = static_cast<int>(i % c.spec.width),
                      y = static_cast<int>(i / c.spec.width);
            EXPECT_EQ(bitmap->Pixel(x, y), c.pixels[i]) << std::hex << "pixel " << i;
        }
    }
}

TEST(LoadPng, BadFilesGiveNoPicture) {
    // 192 samples are 8 x 8 pixels of three bytes.
    const std::vector<uint8_t> good =
        MakePng({.width = 8, .height = 8, .samples = std::vector<uint8_t>(192, 7)});
    std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    std::vector<uint8_t> badCrc = good;
    // The file ends with the 12-byte IEND chunk, and the 4-byte CRC of the IDAT chunk stands
    // before it. Going back 20 bytes therefore lands in the last four bytes of the compressed
    // data.
    badCrc[good.size() - 20] ^= 0xFF;  // inside the IDAT chunk
    std::vector<uint8_t> wrongSignature = good;
    wrongSignature[1] = 'Q';
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string error;  // empty: any error
    };
    // An exact message is asked for only where the loader's own code makes it; where libpng words
    // the error, any failure will do.
    const Case cases[] = {
        {"empty", {}, "not a PNG file"},
        {"signature only", std::vector<uint8_t>(good.begin(), good.begin() + 8), "Read Error"},
        {"wrong signature", wrongSignature, "not a PNG file"},
        {"truncated", truncated, "Read Error"},
        {"corrupted data", badCrc, ""},
        {"zero width", testing::HeaderOnly(0, 1), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string error = LoadError(c.bytes);
        EXPECT_NE(error, "(loaded)");
        if (!c.error.empty()) {
            EXPECT_EQ(error, c.error);
        }
        // The first load used up its own reader, so the version that returns null gets a new one.
        CReadFromBuffer reader(c.bytes);
        EXPECT_EQ(LoadPng(&reader), nullptr);
    }
    EXPECT_EQ(LoadPng(nullptr), nullptr);
}

// The header alone is given: an image refused for its size fails on the header, not on the
// missing pixel data, so nothing of its size was allocated or read.
TEST(LoadPng, HugeDeclaredSizeIsRefusedBeforeAllocating) {
    struct Case {
        uint32_t width, height;
    };
    // The cases are too wide, too high, and large in both directions; the last would need 1 GiB at
    // four bytes per pixel.
    for (const Case c : {Case{1'000'000, 1}, Case{1, 0x7FFFFFFF}, Case{16384, 16384}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const std::string error = LoadError(testing::HeaderOnly(c.width, c.height));
        // A read error would mean that the header was accepted and the decode went on to ask for
        // pixel data.
        EXPECT_NE(error, "Read Error");
        EXPECT_NE(error, "(loaded)");
    }
    // The same header of a reasonable size gets as far as the missing data.
    EXPECT_EQ(LoadError(testing::HeaderOnly(100, 100)), "Read Error");
}

TEST(PremultiplyAlpha, UsesIntegerDivision) {
    platform::gfx::Bitmap bitmap(3, 1);
    // Alpha 128 takes red 255 to 128 and green 128 to 64, while blue 1 falls to 0.
    bitmap.SetPixel(0, 0, 0x80FF8001);
    // Alpha 0 clears the colour, and alpha 255 below leaves it unchanged.
    bitmap.SetPixel(1, 0, 0x00FFFFFF);
    bitmap.SetPixel(2, 0, 0xFF123456);
    PremultiplyAlpha(bitmap);
    EXPECT_EQ(bitmap.Pixel(0, 0), 0x80804000u);  // 128 * 128 / 255 = 64.25 -> 64
    EXPECT_EQ(bitmap.Pixel(1, 0), 0x00000000u);
    EXPECT_EQ(bitmap.Pixel(2, 0), 0xFF123456u);
}

TEST(EncodePng, RoundTripsThroughTheLoader) {
    platform::gfx::Bitmap bitmap(2, 1);
    bitmap.SetPixel(0, 0, 0xFF102030);
    // Alpha 128 stores 64, 32 and 16 as straight 128, 64 and 32, and loading brings the same
    // values back. The encoder writes no gAMA chunk, so no gamma correction changes them.
    bitmap.SetPixel(1, 0, 0x80402010);
    const auto back = Load(EncodePng(bitmap));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Pixel(0, 0), 0xFF102030u);
    EXPECT_EQ(back->Pixel(1, 0), 0x80402010u);
}

}  // namespace
}  // namespace ui
