/*
 * Builds PNG byte streams in memory for tests. MakePng runs a PngSpec through libpng's writer,
 * which hands its output to AppendTo piece by piece until the vector holds a whole file.
 * HeaderOnly goes round that writer and assembles the signature and chunks by hand through
 * AppendChunk, because the image it needs is an incomplete one.
 */
#pragma once

// Test PNGs made with libpng's writer, so each case shows the one property it is about.

#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ui::testing {

struct PngSpec {
    uint32_t width = 1;
    uint32_t height = 1;
    int colorType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    std::vector<uint8_t> samples = {};  // rows of packed samples, big-endian for 16 bits
    std::vector<png_color> palette = {};
    std::vector<uint8_t> transparency = {};  // tRNS alphas of the palette entries
    double gamma = 0;                        // written as gAMA when not 0
    bool interlaced = false;
};

// The io pointer is the vector MakePng registered with png_set_write_fn; each call adds its bytes
// at the end.
inline void AppendTo(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

inline std::vector<uint8_t> MakePng(const PngSpec& spec) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, AppendTo, nullptr);
    png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colorType,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!spec.palette.empty())
        png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
    if (!spec.transparency.empty())
        png_set_tRNS(png, info, spec.transparency.data(),
                     static_cast<int>(spec.transparency.size()), nullptr);
    if (spec.gamma != 0) png_set_gAMA(png, info, spec.gamma);
    // Palette, transparency and gamma have to be set before this call, since it writes the chunks
    // that precede the image data.
    png_write_info(png, info);
    // Bytes of one packed row: 3 pixels of 8-bit RGB take 9, 10 pixels of 1 bit take 2.
    const size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<png_bytep> rows(spec.height);
    std::vector<uint8_t> samples = spec.samples;
    // Each row pointer needs rowBytes behind it, so a short sample list is filled up with zeros
    // and a long one is cut.
    samples.resize(rowBytes * spec.height);
    for (uint32_t y = 0; y < spec.height; ++y) rows[y] = samples.data() + y * rowBytes;
    // Gets all rows at once, so libpng makes the Adam7 passes itself when the spec is interlaced.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Writes the length of the data alone, the four letters of the type, the data and the CRC. Empty
// data still gives 12 bytes, 4 for each of the other three.
inline void AppendChunk(std::vector<uint8_t>* out, const char* type,
                        const std::vector<uint8_t>& data) {
    auto be32 = [out](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out->push_back(static_cast<uint8_t>(v >> shift));
    };
    be32(static_cast<uint32_t>(data.size()));
    // The CRC covers type and data but not the length, so its start is taken after the length is
    // written.
    const size_t start = out->size();
    out->insert(out->end(), type, type + 4);
    out->insert(out->end(), data.begin(), data.end());
    be32(static_cast<uint32_t>(
        crc32(0, out->data() + start, static_cast<uInt>(out->size() - start))));
}

// A signature, a well-formed IHDR of the given size (8-bit RGBA) and an empty IDAT: the
// header is complete, the pixel data missing.
inline std::vector<uint8_t> HeaderOnly(uint32_t width, uint32_t height) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    for (uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            ihdr.push_back(static_cast<uint8_t>(v >> shift));
    // Together with the eight bytes of width and height these five make the 13 bytes of an IHDR.
    ihdr.insert(ihdr.end(), {8, PNG_COLOR_TYPE_RGB_ALPHA, 0, 0, 0});
    AppendChunk(&out, "IHDR", ihdr);
    AppendChunk(&out, "IDAT", {});
    return out;
}

}  // namespace ui::testing
