#pragma once

#include <cmath>
#include <functional>
#include <vector>

#include "platform/gfx/bitmap.h"

// A small antialiased painter for the skin: shapes given as signed distances, filled with a
// colour or a vertical gradient, composited source-over in premultiplied floats.
namespace skingen {

struct Rgba {
    float r, g, b, a;
};

Rgba Mix(Rgba a, Rgba b, float t);
// 0xRRGGBB with an alpha.
Rgba Hex(unsigned rgb, float alpha = 1.0f);

class Canvas {
  public:
    Canvas(int width, int height);
    int width() const { return width_; }
    int height() const { return height_; }

    // Fills where the distance (pixels, negative inside) says, with the paint at that point.
    using Distance = std::function<float(float x, float y)>;
    using Paint = std::function<Rgba(float x, float y)>;
    void Fill(const Distance& distance, const Paint& paint);
    void Fill(const Distance& distance, Rgba colour) {
        Fill(distance, [colour](float, float) { return colour; });
    }

    platform::gfx::Bitmap ToBitmap() const;

  private:
    int width_, height_;
    std::vector<float> pixels_;  // premultiplied r, g, b, a
};

// Distances.
float RoundedBox(float x, float y, float left, float top, float w, float h, float radius);
float Circle(float x, float y, float cx, float cy, float radius);
float Segment(float x, float y, float ax, float ay, float bx, float by, float halfWidth);
// The ring of a shape: its edge, width thick.
inline float Outline(float distance, float width) {
    return std::fabs(distance) - width * 0.5f;
}

// A vertical gradient from top colour to bottom colour over [top, bottom].
Canvas::Paint Vertical(Rgba topColour, Rgba bottomColour, float top, float bottom);

}  // namespace skingen
