#pragma once

#include <cstdint>

namespace Bootstrapper {

struct WindowRect {
    int32_t left = 0, top = 0, width = 0, height = 0;
    bool operator==(const WindowRect&) const = default;
};

// Where the window goes when it takes a screen of the wanted size: it grows around its centre,
// in each direction that grew; a side that did not grow keeps its coordinate. Both coordinates
// are kept at 0 or more.
struct WindowPlacement {
    WindowRect rect;
    bool grewWidth = false;
    bool grewHeight = false;
    // False when neither side grew: only the size changes (SWP_NOMOVE).
    bool move = false;
    bool operator==(const WindowPlacement&) const = default;
};

WindowPlacement PlaceWindowForScreen(const WindowRect& current, int32_t wantedWidth,
                                     int32_t wantedHeight);

}  // namespace Bootstrapper
