/*
 * Draws antialiased shapes into a float canvas and turns the result into a bitmap. Fill asks the
 * distance function how far each pixel's centre lies from the shape's edge, makes a coverage of it
 * and blends the paint over what is there, so later fills lie on top. The shape functions return
 * such distances, negative inside, and Vertical makes a paint.
 */
#include "painter.h"

#include <algorithm>

namespace skingen {

Rgba Mix(Rgba a, Rgba b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
            a.a + (b.a - a.a) * t};
}

Rgba Hex(unsigned rgb, float alpha) {
    return {((rgb >> 16) & 255) / 255.0f, ((rgb >> 8) & 255) / 255.0f, (rgb & 255) / 255.0f, alpha};
}

Canvas::Canvas(int width, int height)
    : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height * 4, 0.0f) {}

void Canvas::Fill(const Distance& distance, const Paint& paint) {
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            const float px = x + 0.5f, py = y + 0.5f;
            // The edge fades over one pixel: distance -0.5 or less covers fully, 0 gives a half,
            // 0.5 or more nothing.
            const float coverage = std::clamp(0.5f - distance(px, py), 0.0f, 1.0f);
            if (coverage <= 0.0f) continue;
            const Rgba c = paint(px, py);
            const float a = std::clamp(c.a, 0.0f, 1.0f) * coverage;
            float* p = &pixels_[(static_cast<size_t>(y) * width_ + x) * 4];
            // The stored colour is already multiplied by its alpha, so only the new one is
            // multiplied here.
            p[0] = c.r * a + p[0] * (1 - a);
            p[1] = c.g * a + p[1] * (1 - a);
            p[2] = c.b * a + p[2] * (1 - a);
            p[3] = a + p[3] * (1 - a);
        }
    }
}

platform::gfx::Bitmap Canvas::ToBitmap() const {
    platform::gfx::Bitmap out(width_, height_);
    for (int y = 0; y < height_; ++y) {
        uint8_t* row = out.Row(y);
        for (int x = 0; x < width_; ++x) {
            const float* p = &pixels_[(static_cast<size_t>(y) * width_ + x) * 4];
            auto byte = [](float v) {
                return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
            };
            // The bitmap takes blue, green, red, alpha, and the colours stay premultiplied.
            row[x * 4 + 0] = byte(p[2]);
            row[x * 4 + 1] = byte(p[1]);
            row[x * 4 + 2] = byte(p[0]);
            row[x * 4 + 3] = byte(p[3]);
        }
    }
    return out;
}

float RoundedBox(float x, float y, float left, float top, float w, float h, float radius) {
    const float cx = left + w * 0.5f, cy = top + h * 0.5f;
    // For a box 22 wide and high with radius 5, the centre gives qx = qy = -6 and a distance of -6
    // - 5 = -11.
    const float qx = std::fabs(x - cx) - (w * 0.5f - radius);
    const float qy = std::fabs(y - cy) - (h * 0.5f - radius);
    const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
    return outside + std::min(std::max(qx, qy), 0.0f) - radius;
}

float Circle(float x, float y, float cx, float cy, float radius) {
    return std::hypot(x - cx, y - cy) - radius;
}

float Segment(float x, float y, float ax, float ay, float bx, float by, float halfWidth) {
    const float px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
    // t is the nearest point's place along the line, held to 0..1 so the ends are round; the two
    // ends must differ, as the squared length divides.
    const float t = std::clamp((px * dx + py * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
    return std::hypot(px - dx * t, py - dy * t) - halfWidth;
}

Canvas::Paint Vertical(Rgba topColour, Rgba bottomColour, float top, float bottom) {
    return [=](float, float y) {
        return Mix(topColour, bottomColour, std::clamp((y - top) / (bottom - top), 0.0f, 1.0f));
    };
}

}  // namespace skingen
