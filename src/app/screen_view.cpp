/*
 * Finds widgets by id and changes them, and each setter's result tells the caller whether
 * something visible changed, so an unknown id or an equal value gives false.
 */
#include "app/screen_view.h"

namespace Bootstrapper {

bool ScreenView::IsVisible(std::string_view id) const {
    const ui::Layer* widget = screen_->Find(id);
    return widget && widget->visible;
}

bool ScreenView::SetVisible(std::string_view id, bool visible) {
    ui::Layer* widget = screen_->Find(id);
    if (!widget || widget->visible == visible) return false;
    widget->visible = visible;
    return true;
}

bool ScreenView::SetText(std::string_view id, const std::string& text) {
    ui::Layer* widget = screen_->Find(id);
    std::string* field = nullptr;
    // dynamic_cast of a null widget gives null, so a missing id and a widget without text both
    // leave field null.
    if (auto* label = dynamic_cast<ui::Label*>(widget)) field = &label->text;
    else if (auto* button = dynamic_cast<ui::Button*>(widget)) field = &button->text;
    if (!field || *field == text) return false;
    *field = text;
    // A hidden widget still takes the new text, but reports false since nothing on screen differs.
    return widget->visible;
}

bool ScreenView::SetPercent(std::string_view id, double percent) {
    auto* progress = screen_->FindAs<ui::Progress>(id);
    if (!progress || progress->percent == percent) return false;
    progress->percent = percent;
    return progress->visible;
}

}  // namespace Bootstrapper
