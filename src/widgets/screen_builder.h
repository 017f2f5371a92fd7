#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "widgets/widgets.h"

namespace ui {

// Turns a braced key into its text (the controller's ResolveText); other texts come back as
// they are. Used for texts, URLs and image names.
using TextResolver = std::function<std::string(const std::string&)>;

// Fills the screen from a screen document. Never throws: a text that does not parse, or has no
// "screen" array, gives no widgets; elements of unknown kinds, or that are not objects, are
// skipped; keys of the wrong kind keep their defaults. False when the text did not parse.
bool BuildScreen(WidgetScreen& screen, std::string_view text, const TextResolver& resolve);

// The screen of the resource "screen.<name>.json" (type "JSON"); a missing resource gives a
// screen without widgets.
std::unique_ptr<WidgetScreen> LoadScreen(const std::string& name, const TextResolver& resolve);

}  // namespace ui
