/*
 * Turns a premultiplied bitmap into straight RGBA rows, encodes them into a temporary file and
 * renames that over the target. The pixel rows are built before libpng starts, and the rename
 * comes only after both the encoding and the close have succeeded.
 */
#include "platform/png/png_write.h"

#include <fcntl.h>
#include <png.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "platform/file/safe_open.h"

namespace platform::png {
namespace {

// Writes through libpng with its own jump buffer; nothing is thrown through its frames.
bool Encode(FILE* file, const gfx::Bitmap& bitmap, std::vector<uint8_t>& rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // libpng reports an error by jumping back here, so this must be set before the calls below
    // that can fail.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(bitmap.width()),
                 static_cast<png_uint_32>(bitmap.height()), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const size_t stride = static_cast<size_t>(bitmap.width()) * 4;
    for (int y = 0; y < bitmap.height(); ++y)
        png_write_row(png, rows.data() + static_cast<size_t>(y) * stride);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool WritePng(const std::string& path, const gfx::Bitmap& bitmap) {
    if (bitmap.empty()) return false;
    // The cast comes first so that the product is computed in size_t rather than int.
    std::vector<uint8_t> rows(static_cast<size_t>(bitmap.width()) * 4 * bitmap.height());
    uint8_t* out = rows.data();
    for (int y = 0; y < bitmap.height(); ++y) {
        const uint8_t* in = bitmap.Row(y);
        for (int x = 0; x < bitmap.width(); ++x, in += 4, out += 4) {
            const unsigned a = in[3];
            auto undo = [a](unsigned v) -> uint8_t {
                if (a == 0) return 0;
                // Adding a / 2 rounds to nearest: v 64 at alpha 128 gives (16320 + 64) / 128 =
                // 128. A colour above its alpha would pass 255, hence the clamp below.
                const unsigned straight = (v * 255 + a / 2) / a;
                return static_cast<uint8_t>(straight > 255 ? 255 : straight);
            };
            // The bitmap holds blue first and the PNG wants red first, so the outer two swap.
            out[0] = undo(in[2]);
            out[1] = undo(in[1]);
            out[2] = undo(in[0]);
            out[3] = static_cast<uint8_t>(a);
        }
    }
    std::string temporary;
    const int fd = SafeCreateTemporaryAt(AT_FDCWD, path.c_str(), 0644, &temporary);
    if (fd < 0) return false;
    // On success the stream owns fd and fclose closes it; on failure fd must be closed here.
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        close(fd);
        unlink(temporary.c_str());
        return false;
    }
    const bool encoded = Encode(file, bitmap, rows);
    // Closes even after a failed encoding. Buffered data is flushed here, so a full disk may show
    // only now.
    const bool closed = std::fclose(file) == 0;
    if (!encoded || !closed || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace platform::png
