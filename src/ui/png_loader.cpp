/*
 * Decodes PNG data into bitmaps and encodes bitmaps back, both through libpng. Loading checks the
 * signature first, then hands the reader to a decode step that reports errors by longjmp into one
 * cleanup branch; the message is carried out in a plain record and becomes an exception. Encoding
 * undoes the premultiplied alpha in a copy before it writes. Buffers with destructors stay in the
 * callers of the setjmp functions, where a jump cannot skip them.
 */
#include "ui/png_loader.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace ui {

using platform::gfx::Bitmap;

// A count of 0 gives 0 while data is left; -1 is kept for the end, an empty span and a closed
// reader.
int64_t CReadFromBuffer::Read(void* buffer, size_t count) {
    if (data_.empty() || position_ >= data_.size()) return -1;
    const size_t n = std::min(count, data_.size() - position_);
    std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    return static_cast<int64_t>(n);
}

void CReadFromBuffer::Close() {
    data_ = {};
    position_ = 0;
}

namespace {

// Everything libpng's callbacks touch. The decode keeps no C++ object with a destructor alive
// across setjmp; what it allocates hangs off this record and is freed on both paths.
struct DecodeState {
    CRead* reader = nullptr;
    char message[256] = {};
    Bitmap* bitmap = nullptr;
    png_bytep* rows = nullptr;
};

// libpng requires that an error handler does not return. The text is copied into the record first,
// cut to 255 characters, because the jump abandons the frames that raised it.
[[noreturn]] void OnError(png_structp png, png_const_charp message) {
    auto* state = static_cast<DecodeState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message ? message : "PNG error");
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void OnRead(png_structp png, png_bytep data, png_size_t length) {
    auto* state = static_cast<DecodeState*>(png_get_io_ptr(png));
    size_t done = 0;
    // A reader may give fewer bytes than asked for, so it is called until the request is full.
    // libpng accepts no short read, hence the error when the data runs out.
    while (state->reader && done < length) {
        const int64_t n = state->reader->Read(data + done, length - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (done < length) png_error(png, "Read Error");
}

// Returns false with state->message set on failure; on success state->bitmap holds the image.
bool Decode(DecodeState* state) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state, OnError, OnWarning);
    if (!png) {
        std::snprintf(state->message, sizeof state->message, "PNG loading failed : out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // setjmp gives 0 when first passed; any later png_error comes back here with a non-zero value
    // and the message already set. Rows and bitmap are reached through state, since locals changed
    // after setjmp would have indeterminate values.
    if (!info || setjmp(png_jmpbuf(png))) {
        if (!info)
            std::snprintf(state->message, sizeof state->message,
                          "PNG loading failed : out of memory");
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        delete[] state->rows;
        state->rows = nullptr;
        delete state->bitmap;
        state->bitmap = nullptr;
        return false;
    }
    png_set_read_fn(png, state, OnRead);
    // The caller has already read the 8 signature bytes to check them.
    png_set_sig_bytes(png, 8);
    // Refused while the header is read, before anything of the image's size is allocated.
    png_set_user_limits(png, Bitmap::kMaxSide, Bitmap::kMaxSide);
    png_set_chunk_malloc_max(png, 8u << 20);
    png_read_info(png, info);

    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    // The conversions from here on reduce every colour type to 8-bit samples in three or four
    // channels, with blue first as the bitmap stores them.
    if (bitDepth == 16) png_set_strip_16(png);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    png_set_bgr(png);
    double fileGamma = 0;
    // A sample of 64 with a file gamma of 1.0 becomes 255 x (64 / 255)^(1 / 2.2), about 136.
    if (png_get_gAMA(png, info, &fileGamma)) png_set_gamma(png, 2.2, fileGamma);
    png_set_interlace_handling(png);
    // After this the queries below describe the converted rows, not those in the file.
    png_read_update_info(png, info);

    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int channels = png_get_channels(png, info);
    const int outColorType = png_get_color_type(png, info);
    if (png_get_bit_depth(png, info) != 8 ||
        (outColorType != PNG_COLOR_TYPE_RGB && outColorType != PNG_COLOR_TYPE_RGB_ALPHA) ||
        png_get_rowbytes(png, info) != static_cast<size_t>(channels) * width)
        png_error(png, "unsupported PNG format.");
    if (!Bitmap::SizeAllowed(static_cast<int>(width), static_cast<int>(height)))
        png_error(png, "DIB creation failed.");

    // An exception must not skip the libpng cleanup, so a failed allocation becomes null and takes
    // the png_error path.
    try {
        state->bitmap = new Bitmap(static_cast<int>(width), static_cast<int>(height), channels * 8);
    } catch (const std::bad_alloc&) {
        state->bitmap = nullptr;
    }
    if (!state->bitmap || state->bitmap->empty()) png_error(png, "DIB creation failed.");
    state->rows = new (std::nothrow) png_bytep[height];
    if (!state->rows) png_error(png, "PNG loading failed : out of memory");
    // Three-channel rows are decoded into the end of each four-byte-per-pixel row and spread
    // out in place afterwards.
    const size_t offset = channels == 3 ? width : 0;
    // For width 2 a row has 8 bytes; the six colour bytes go to 2..7, leaving 0 and 1 free in
    // front.
    for (png_uint_32 y = 0; y < height; ++y)
        state->rows[y] = state->bitmap->Row(static_cast<int>(y)) + offset;
    png_read_image(png, state->rows);
    png_read_end(png, nullptr);
    // No libpng call follows, so nothing can jump back to the cleanup branch and free the bitmap.
    png_destroy_read_struct(&png, &info, nullptr);
    delete[] state->rows;
    state->rows = nullptr;

    if (channels == 3) {
        for (png_uint_32 y = 0; y < height; ++y) {
            uint8_t* row = state->bitmap->Row(static_cast<int>(y));
            for (png_uint_32 x = 0; x < width; ++x) {
                const uint8_t* in = row + width + x * 3;
                // All three are read before writing because source and target overlap. For width
                // 2, pixel 1 is read from 5..7 and written to 4..7. Going left to right, a write
                // never reaches a pixel not yet read.
                const uint8_t b = in[0], g = in[1], r = in[2];
                uint8_t* out = row + x * 4;
                out[0] = b;
                out[1] = g;
                out[2] = r;
                out[3] = 255;
            }
        }
    } else {
        PremultiplyAlpha(*state->bitmap);
    }
    return true;
}

}  // namespace

void PremultiplyAlpha(Bitmap& bitmap) {
    std::span<uint8_t> bytes = bitmap.Bytes();
    // Takes the bytes as four per pixel with alpha last: 200 at alpha 128 becomes 25600 / 255 =
    // 100.
    for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
        const unsigned a = bytes[i + 3];
        for (size_t c = 0; c < 3; ++c) bytes[i + c] = static_cast<uint8_t>(bytes[i + c] * a / 255);
    }
}

std::unique_ptr<Bitmap> LoadPngOrThrow(CRead& reader) {
    uint8_t signature[8];
    size_t got = 0;
    // Collects the signature over several short reads; an input that ends early gets the same
    // error as a wrong signature.
    while (got < sizeof signature) {
        const int64_t n = reader.Read(signature + got, sizeof signature - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got < sizeof signature || png_sig_cmp(signature, 0, sizeof signature) != 0)
        throw CPngLoadError("not a PNG file");
    DecodeState state;
    state.reader = &reader;
    if (!Decode(&state)) throw CPngLoadError(state.message);
    // Decode leaves the bitmap to its caller on success, and this takes ownership.
    return std::unique_ptr<Bitmap>(state.bitmap);
}

Picture LoadPng(CRead* reader) {
    if (!reader) return nullptr;
    try {
        return LoadPngOrThrow(*reader);
    } catch (const CPngLoadError&) {
        return nullptr;
    }
}

namespace {

void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void FlushNothing(png_structp) {}

[[noreturn]] void OnWriteError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// The pixel copy and row pointers belong to the caller and must live until this returns.
bool Encode(const Bitmap& bitmap, const std::vector<png_bytep>& rows, std::vector<uint8_t>* out) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnWriteError, OnWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_set_write_fn(png, out, AppendBytes, FlushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(bitmap.width()),
                 static_cast<png_uint_32>(bitmap.height()), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, const_cast<png_bytepp>(rows.data()));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::vector<uint8_t> EncodePng(const Bitmap& bitmap) {
    if (bitmap.empty()) return {};
    std::vector<uint8_t> straight(bitmap.Bytes().begin(), bitmap.Bytes().end());
    for (size_t i = 0; i + 3 < straight.size(); i += 4) {
        const unsigned a = straight[i + 3];
        const uint8_t b = straight[i], g = straight[i + 1], r = straight[i + 2];
        auto unpremultiply = [a](uint8_t v) {
            // Adding a / 2 rounds to nearest: 64 at alpha 128 gives 16384 / 128 = 128, which
            // premultiplies back to 64. The cap covers colours greater than their alpha, and alpha
            // 0 gives 0 instead of dividing by it.
            return static_cast<uint8_t>(a == 0 ? 0 : std::min(255u, (v * 255u + a / 2) / a));
        };
        // Red and blue change places, as the bitmap has blue first and PNG has red first.
        straight[i] = unpremultiply(r);
        straight[i + 1] = unpremultiply(g);
        straight[i + 2] = unpremultiply(b);
    }
    std::vector<png_bytep> rows(static_cast<size_t>(bitmap.height()));
    for (size_t y = 0; y < rows.size(); ++y) rows[y] = straight.data() + y * bitmap.stride();
    std::vector<uint8_t> out;
    if (!Encode(bitmap, rows, &out)) return {};
    return out;
}

}  // namespace ui
