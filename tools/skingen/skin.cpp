/*
 * Draws the setup window's pictures as layers of filled shapes and returns them as named bitmaps.
 * DrawSkin is the way in: it calls one function per kind of picture, with a size or a state where
 * the kind has them, and each starts from a transparent canvas and lays fills over one another, so
 * the order of the Fill calls decides what covers what. Positions are pixels with y growing
 * downwards. The states are bare numbers whose meaning differs between title and push buttons, so
 * the name lists in DrawSkin have to follow the same order.
 */
#include "skin.h"

#include <algorithm>
#include <cmath>

#include "painter.h"

namespace skingen {
namespace {

// The palette: a deep night blue with a jade accent.
const Rgba kTop = Hex(0x1f2d4a);
const Rgba kBottom = Hex(0x0f1626);
const Rgba kEdge = Hex(0x4a6fa8, 0.55f);
const Rgba kAccent = Hex(0x2fbf8f);
const Rgba kAccentLight = Hex(0x5fe0b0);
const Rgba kAccentDark = Hex(0x1f8f6a);
const Rgba kShadow = Hex(0x000000, 0.45f);

// A window body: a soft shadow, a gradient panel with rounded corners and a thin edge; the
// margin around it stays transparent.
Canvas WindowBody(int width, int height, float margin, float radius, float bandHeight) {
    Canvas c(width, height);
    const float w = width - 2 * margin, h = height - 2 * margin;
    // Largest first, four boxes overlap, so the shadow darkens towards the panel: alphas 0.056,
    // 0.075, 0.113 and 0.225. Each is moved down one pixel, which gives 3 pixels of shadow above
    // the panel, 4 at the sides and 5 below.
    for (int i = 4; i >= 1; --i) {
        const float grow = static_cast<float>(i);
        c.Fill([=](float x, float y) { return RoundedBox(x, y, margin - grow, margin - grow + 1, w + 2 * grow, h + 2 * grow, radius + grow); },
               Rgba{0, 0, 0, kShadow.a / (i * 2.0f)});
    }
    c.Fill([=](float x, float y) { return RoundedBox(x, y, margin, margin, w, h, radius); },
           Vertical(kTop, kBottom, margin, margin + h));
    // Zero means no band, and the test also keeps the division by bandHeight below from meeting
    // zero.
    if (bandHeight > 0) {
        // A faint jade glow across the top band.
        c.Fill([=](float x, float y) {
                   // The larger of two distances is the overlap of both shapes: inside the panel
                   // and above the band's lower end.
                   return std::max(RoundedBox(x, y, margin, margin, w, h, radius), y - (margin + bandHeight));
               },
               [=](float, float y) {
                   const float t = std::clamp((y - margin) / bandHeight, 0.0f, 1.0f);
                   return Rgba{kAccent.r, kAccent.g, kAccent.b, 0.16f * (1 - t)};
               });
    }
    c.Fill([=](float x, float y) { return Outline(RoundedBox(x, y, margin, margin, w, h, radius), 1.0f); },
           kEdge);
    return c;
}

// state: 0 up, 1 hover, 2 down. At rest only the sign shows, as the back has alpha 0.
Canvas TitleButton(bool close, int state) {
    Canvas c(24, 24);
    const float alpha = state == 0 ? 0.0f : state == 1 ? 0.14f : 0.26f;
    // The close button's red is three times as strong as the white of the other: 0.42 on hover and
    // 0.78 when down.
    const Rgba back = close && state > 0 ? Hex(0xd9534f, alpha * 3) : Hex(0xffffff, alpha);
    c.Fill([](float x, float y) { return RoundedBox(x, y, 1, 1, 22, 22, 5); }, back);
    const Rgba ink = Hex(0xe8eef8, state == 0 ? 0.8f : 1.0f);
    if (close) {
        c.Fill([](float x, float y) { return Segment(x, y, 8, 8, 16, 16, 0.9f); }, ink);
        c.Fill([](float x, float y) { return Segment(x, y, 16, 8, 8, 16, 0.9f); }, ink);
    } else {
        c.Fill([](float x, float y) { return Segment(x, y, 7.5f, 15, 16.5f, 15, 0.9f); }, ink);
    }
    return c;
}

// state: 0 disabled, 1 up, 2 hover, 3 down.
Canvas PushButton(int width, int height, bool primary, int state) {
    Canvas c(width, height);
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    Rgba top, bottom;
    if (!primary) {
        top = Hex(0x33476b, state == 0 ? 0.5f : 1.0f);
        bottom = Hex(0x253551, state == 0 ? 0.5f : 1.0f);
        if (state == 2) top = Hex(0x3f5a86), bottom = Hex(0x2c4066);
        if (state == 3) top = Hex(0x22314d), bottom = Hex(0x2a3b5c);
    } else if (state == 0) {
        top = Hex(0x3a4a5e), bottom = Hex(0x2e3b4c);
    } else if (state == 1) {
        top = kAccentLight, bottom = kAccent;
    } else if (state == 2) {
        top = Hex(0x7cf0c4), bottom = Hex(0x3fd3a0);
    } else {
        // Dark above light, the reverse of the up state, so the button looks pressed in.
        top = kAccentDark, bottom = kAccent;
    }
    // This dark box reaches down to h and the face drawn over it ends at h - 2, so two pixels stay
    // visible as a shadow below.
    c.Fill([=](float x, float y) { return RoundedBox(x, y, 1, 2, w - 2, h - 2, 7); }, Rgba{0, 0, 0, 0.35f});
    c.Fill([=](float x, float y) { return RoundedBox(x, y, 1, 1, w - 2, h - 3, 7); }, Vertical(top, bottom, 1, h - 2));
    c.Fill([=](float x, float y) { return Outline(RoundedBox(x, y, 1, 1, w - 2, h - 3, 7), 1.0f); },
           Hex(0xffffff, state == 0 ? 0.06f : 0.18f));
    return c;
}

// part: 0 empty track, 1 filled, 2 lead glow.
Canvas ProgressPart(int width, int height, int part) {
    Canvas c(width, height);
    const float w = static_cast<float>(width), h = static_cast<float>(height), r = h * 0.5f;
    if (part == 0) {
        c.Fill([=](float x, float y) { return RoundedBox(x, y, 0, 0, w, h, r); }, Hex(0x0a0f1a, 0.9f));
        c.Fill([=](float x, float y) { return Outline(RoundedBox(x, y, 0.5f, 0.5f, w - 1, h - 1, r), 1.0f); },
               Hex(0x4a6fa8, 0.35f));
    } else if (part == 1) {
        c.Fill([=](float x, float y) { return RoundedBox(x, y, 1, 1, w - 2, h - 2, r - 1); },
               [=](float x, float) { return Mix(kAccentDark, kAccentLight, x / w); });
    } else {
        c.Fill([=](float x, float y) { return RoundedBox(x, y, 0, 1, w, h - 2, r - 1); },
               [=](float x, float) {
                   const float t = x / w;
                   // The square keeps the glow faint until near the right end: alpha 0.14 at the
                   // middle, 0.55 at the end.
                   return Rgba{1, 1, 1, 0.55f * t * t};
               });
    }
    return c;
}

Canvas CheckBox(bool mark) {
    Canvas c(18, 18);
    if (!mark) {
        c.Fill([](float x, float y) { return RoundedBox(x, y, 1, 1, 16, 16, 4); }, Hex(0x0a0f1a, 0.85f));
        c.Fill([](float x, float y) { return Outline(RoundedBox(x, y, 1, 1, 16, 16, 4), 1.2f); }, Hex(0x6f8fc0));
    } else {
        // The marked picture has its own filled box of the same size, so it can stand without the
        // empty one.
        c.Fill([](float x, float y) { return RoundedBox(x, y, 1, 1, 16, 16, 4); }, kAccent);
        c.Fill([](float x, float y) { return Segment(x, y, 4.5f, 9.5f, 7.5f, 12.5f, 1.2f); }, Hex(0xffffff));
        c.Fill([](float x, float y) { return Segment(x, y, 7.5f, 12.5f, 13.5f, 5.5f, 1.2f); }, Hex(0xffffff));
    }
    return c;
}

// The signed distance to the line through p and q; negative on the right of p -> q.
float EdgeDistance(float x, float y, float px, float py, float qx, float qy) {
    const float dx = qx - px, dy = qy - py;
    // The cross product divided by the edge's length gives pixels. For the edge (8, 3) to (2.5,
    // 13.5) and the point (8, 10): -5.5 * 7 / 11.85 = -3.25.
    return (dx * (y - py) - dy * (x - px)) / std::hypot(dx, dy);
}

Canvas WarningIcon() {
    Canvas c(16, 16);
    // The largest of the three is negative only inside all edges. That needs the corners in this
    // order, top, lower left, lower right; taken the other way round, each sign would flip.
    c.Fill([](float x, float y) {
               const float d = std::max({EdgeDistance(x, y, 8, 3, 2.5f, 13.5f),
                                         EdgeDistance(x, y, 2.5f, 13.5f, 13.5f, 13.5f),
                                         EdgeDistance(x, y, 13.5f, 13.5f, 8, 3)});
               // Moves the edges out by one pixel and leaves the corners pointed.
               return d - 1.0f;
           },
           Hex(0xff6b5e));
    c.Fill([](float x, float y) { return Segment(x, y, 8, 6.5f, 8, 9.5f, 0.9f); }, Hex(0x1a1a1a));
    c.Fill([](float x, float y) { return Circle(x, y, 8, 11.8f, 0.9f); }, Hex(0x1a1a1a));
    return c;
}

Canvas ErrorShade(int width, int height) {
    Canvas c(width, height);
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    // The box runs 20 pixels past the canvas, so its lower corners are cut off and only the upper
    // two look round.
    c.Fill([=](float x, float y) { return RoundedBox(x, y, 0, 0, w, h + 20, 12); },
           [=](float x, float y) {
               const float dx = (x - w * 0.5f) / (w * 0.6f), dy = y / h;
               // Strongest at the middle of the top edge and zero at the bottom edge; at the upper
               // corners dx is 0.83, so t is 0.17 and alpha 0.05.
               const float t = std::clamp(1.0f - std::sqrt(dx * dx + dy * dy), 0.0f, 1.0f);
               return Rgba{0.85f, 0.25f, 0.22f, 0.30f * t};
           });
    return c;
}

// The product mark: a jade diamond with an inner facet and three rising bars.
Canvas Logo() {
    Canvas c(240, 56);
    auto diamond = [](float x, float y, float cx, float cy, float r) {
        // The sum grows by about 1.414 for each pixel straight away from a slanted side, so the
        // factor 0.7071 turns it back into pixels, which the antialiasing expects.
        return (std::fabs(x - cx) + std::fabs(y - cy) - r) * 0.7071f;
    };
    c.Fill([&](float x, float y) { return diamond(x, y, 28, 28, 24); }, Vertical(kAccentLight, kAccentDark, 4, 52));
    c.Fill([&](float x, float y) { return Outline(diamond(x, y, 28, 28, 14), 2.0f); }, Hex(0xffffff, 0.85f));
    c.Fill([&](float x, float y) { return diamond(x, y, 28, 28, 5); }, Hex(0xffffff));
    for (int i = 0; i < 3; ++i) {
        // The bars start at 66, 84 and 102 with tops 34, 24 and 14, and share the base at 48.
        const float left = 66.0f + i * 18.0f, top = 34.0f - i * 10.0f;
        c.Fill([=](float x, float y) { return RoundedBox(x, y, left, top, 12, 48 - top, 3); },
               Vertical(Hex(0xe8eef8), Hex(0x8fa6c8), top, 48));
    }
    c.Fill([](float x, float y) { return RoundedBox(x, y, 126, 26, 108, 4, 2); }, Hex(0x5fe0b0, 0.7f));
    c.Fill([](float x, float y) { return RoundedBox(x, y, 126, 36, 76, 4, 2); }, Hex(0x8fa6c8, 0.6f));
    return c;
}

Canvas Border(int width, int height) {
    Canvas c(width, height);
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    c.Fill([=](float x, float y) { return RoundedBox(x, y, 1, 1, w - 2, h - 2, 8); }, Hex(0x0a0f1a, 0.45f));
    c.Fill([=](float x, float y) { return Outline(RoundedBox(x, y, 1, 1, w - 2, h - 2, 8), 1.0f); }, Hex(0x4a6fa8, 0.5f));
    return c;
}

}  // namespace

std::vector<Art> DrawSkin() {
    std::vector<Art> art;
    auto add = [&art](const char* name, const Canvas& canvas) { art.push_back({name, canvas.ToBitmap()}); };
    add("bg_small_window.png", WindowBody(408, 108, 4, 10, 0));
    add("kv_background.png", WindowBody(738, 468, 6, 12, 110));
    const char* states[] = {"up", "hover", "down"};
    for (int s = 0; s < 3; ++s) {
        add(("btn_close_" + std::string(states[s]) + ".png").c_str(), TitleButton(true, s));
        add(("btn_min_" + std::string(states[s]) + ".png").c_str(), TitleButton(false, s));
    }
    const char* pushStates[] = {"disabled", "up", "hover", "down"};
    for (int s = 0; s < 4; ++s) {
        add(("btn_primary_" + std::string(pushStates[s]) + ".png").c_str(), PushButton(150, 42, true, s));
        add(("btn_secondary_" + std::string(pushStates[s]) + ".png").c_str(), PushButton(120, 36, false, s));
    }
    add("progress_small_empty.png", ProgressPart(360, 10, 0));
    add("progress_small_full.png", ProgressPart(360, 10, 1));
    add("progress_small_lead.png", ProgressPart(28, 10, 2));
    add("progress_large_empty.png", ProgressPart(618, 14, 0));
    add("progress_large_full.png", ProgressPart(618, 14, 1));
    add("progress_large_lead.png", ProgressPart(40, 14, 2));
    add("btn_chk_box.png", CheckBox(false));
    add("btn_chk_mark.png", CheckBox(true));
    add("icon_warning.png", WarningIcon());
    // 726 is the panel width of the large window, 738 less two margins of 6, and the corner radius
    // of 12 is the same too.
    add("img_error_shade.png", ErrorShade(726, 180));
    add("install_logo.png", Logo());
    add("uninstall_border.png", Border(440, 96));
    return art;
}

}  // namespace skingen
