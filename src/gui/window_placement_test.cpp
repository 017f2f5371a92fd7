/*
 * Checks the window placement against a table of start rectangles and wanted sizes. The cases
 * cover growth in both directions or just one, no growth, clamping at 0, and sizes at the ends of
 * the range.
 */
#include "gui/window_placement.h"

#include <gtest/gtest.h>

namespace Bootstrapper {
namespace {

TEST(PlaceWindowForScreen, GrowsAroundTheCentreAndStaysOnTheScreen) {
    struct Case {
        const char* name;
        WindowRect current;
        int32_t width, height;
        WindowPlacement placement;
    };
    // In the install case the width gains 330 and the height 360, so 712 - 165 gives left 547 and
    // 301 - 180 gives top 121. In the huge case half the growth is over a thousand million, which
    // takes both coordinates far below 0 before the clamp.
    const Case cases[] = {
        {"bootstrap into the start rectangle: smaller, stays",
         {712, 301, 496, 176},
         408,
         108,
         {{712, 301, 408, 108}, false, false, false}},
        {"install from bootstrap: grows both ways",
         {712, 301, 408, 108},
         738,
         468,
         {{547, 121, 738, 468}, true, true, true}},
        {"the same screen again",
         {547, 121, 738, 468},
         738,
         468,
         {{547, 121, 738, 468}, false, false, false}},
        // Where the left edge comes to exactly 0 the window still moves there.
        {"left edge lands on 0",
         {165, 301, 408, 108},
         738,
         468,
         {{0, 121, 738, 468}, true, true, true}},
        {"both clamped at 0", {10, 20, 408, 108}, 738, 468, {{0, 0, 738, 468}, true, true, true}},
        {"only the height grows: the left stays",
         {100, 300, 738, 108},
         738,
         468,
         {{100, 120, 738, 468}, false, true, true}},
        {"only the width grows: the top stays",
         {500, 300, 408, 468},
         738,
         468,
         {{335, 300, 738, 468}, true, false, true}},
        {"a window off the left edge is brought back",
         {-50, 300, 408, 108},
         408,
         108,
         {{0, 300, 408, 108}, false, false, true}},
        {"huge wanted size",
         {0, 0, 10, 10},
         0x7FFFFFFF,
         0x7FFFFFFF,
         {{0, 0, 0x7FFFFFFF, 0x7FFFFFFF}, true, true, true}},
        {"negative wanted size", {5, 5, 10, 10}, -4, -4, {{5, 5, 0, 0}, false, false, false}},
    };
    for (const Case& c : cases) {
        // All cases share the checks below, so the name tells which one failed.
        SCOPED_TRACE(c.name);
        const WindowPlacement p = PlaceWindowForScreen(c.current, c.width, c.height);
        // Compared field by field rather than as a whole, so that a failure shows which part is
        // wrong.
        EXPECT_EQ(p.rect, c.placement.rect);
        EXPECT_EQ(p.grewWidth, c.placement.grewWidth);
        EXPECT_EQ(p.grewHeight, c.placement.grewHeight);
        EXPECT_EQ(p.move, c.placement.move);
    }
}

}  // namespace
}  // namespace Bootstrapper
