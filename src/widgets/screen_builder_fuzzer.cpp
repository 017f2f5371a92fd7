// Screen documents of any shape: building and drawing them never faults.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "widgets/screen_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ui::WidgetScreen screen("screen.fuzz");
    // The size goes in with the pointer because fuzzer input has no closing zero.
    ui::BuildScreen(screen, std::string_view(reinterpret_cast<const char*>(data), size),
                    [](const std::string& text) { return text; });
    platform::gfx::Bitmap frame(64, 48);
    screen.Draw(frame);
    // If the press hits a widget, the move and the release go to that one; otherwise the move can
    // set a hovered widget.
    screen.MouseDown(10, 10);
    screen.MouseMove(20, 20);
    screen.ReleaseCapturedWidget(20, 20);
    screen.LeaveHoveredWidget();
    return 0;
}
