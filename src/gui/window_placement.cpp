/*
 * Works out where a window goes when its screen changes size, shifting it by half of what each
 * side gained. Nothing is moved here; the result also tells which sides grew.
 */
#include "gui/window_placement.h"

#include <algorithm>

namespace Bootstrapper {

WindowPlacement PlaceWindowForScreen(const WindowRect& current, int32_t wantedWidth,
                                     int32_t wantedHeight) {
    WindowPlacement placement;
    placement.rect = {current.left, current.top, std::max(0, wantedWidth),
                      std::max(0, wantedHeight)};
    placement.grewWidth = wantedWidth > current.width;
    placement.grewHeight = wantedHeight > current.height;
    // 64-bit differences: the sizes come from screen resources.
    if (placement.grewHeight) {
        // From height 108 to 468 the growth is 360, so a top of 301 goes up 180 to 121.
        const int64_t grow = int64_t{wantedHeight} - current.height;
        placement.rect.top = static_cast<int32_t>(std::max<int64_t>(
            0, current.top - static_cast<int64_t>(static_cast<double>(grow) * 0.5)));
    }
    if (placement.grewWidth) {
        const int64_t grow = int64_t{wantedWidth} - current.width;
        placement.rect.left = static_cast<int32_t>(std::max<int64_t>(
            0, current.left - static_cast<int64_t>(static_cast<double>(grow) * 0.5)));
    }
    placement.rect.left = std::max(0, placement.rect.left);
    placement.rect.top = std::max(0, placement.rect.top);
    // Compared after the clamp, so a window at left -50 counts as moved to 0 even when neither
    // side grew.
    placement.move = placement.grewWidth || placement.grewHeight ||
                     placement.rect.left != current.left || placement.rect.top != current.top;
    return placement;
}

}  // namespace Bootstrapper
