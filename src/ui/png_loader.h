#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/gfx/bitmap.h"

namespace ui {

// A decoded picture; null means none.
using Picture = std::shared_ptr<const platform::gfx::Bitmap>;

// Abstract byte reader.
class CRead {
  public:
    virtual ~CRead() = default;
    // Copies up to count bytes; the count copied, or -1 when there is nothing left.
    virtual int64_t Read(void* buffer, size_t count) = 0;
    virtual void Close() = 0;
};

// Reads from memory the caller keeps alive.
class CReadFromBuffer : public CRead {
  public:
    explicit CReadFromBuffer(std::span<const uint8_t> data) : data_(data) {}
    int64_t Read(void* buffer, size_t count) override;
    void Close() override;

  private:
    std::span<const uint8_t> data_;
    size_t position_ = 0;
};

// Why a PNG did not load: libpng's message, or one of ours.
class CPngLoadError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Decodes a PNG into a top-down picture: 16-bit samples cut to 8, palettes, low bit depths and
// transparency expanded, grey made RGB, gamma corrected for a 2.2 screen only when the file has
// a gAMA chunk. RGB gives a 24-bit picture (alpha 255), RGBA a 32-bit one premultiplied. An
// image of more than platform::gfx::Bitmap's limits is refused before its pixels are allocated.
// Throws CPngLoadError.
std::unique_ptr<platform::gfx::Bitmap> LoadPngOrThrow(CRead& reader);
// The same, with none for any failure.
Picture LoadPng(CRead* reader);

// Blue, green and red become value x alpha / 255 (integer division); alpha stays.
void PremultiplyAlpha(platform::gfx::Bitmap& bitmap);

// A bitmap as an 8-bit RGBA PNG with straight (un-premultiplied) alpha, for screenshots and
// samples a person looks at.
std::vector<uint8_t> EncodePng(const platform::gfx::Bitmap& bitmap);

}  // namespace ui
