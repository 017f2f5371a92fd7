/*
 * Draws the widgets into the bitmap and turns mouse input into state changes and callbacks.
 * WidgetScreen looks for a target from the last widget to the first, keeps the pressed one in
 * captured_ and the one under the pointer in hovered_, and calls its handler. Handlers draw
 * nothing themselves: a new state shows at the next Draw.
 */
#include "widgets/widgets.h"

#include <algorithm>

#include "platform/shell/url_opener.h"
#include "ui/images.h"

namespace ui {
namespace {

// Source and target have the same size, so the picture is not scaled; r says how much of it shows,
// from its top left corner.
void DrawPicture(DrawContext& context, const Picture& picture, const RectF& r) {
    if (!picture) return;
    DrawImage(context, picture, r.x, r.y, r.w, r.h, 0, 0, r.w, r.h, 255);
}

// The right and bottom edges are outside: with x 0 and w 50, 49 is a hit and 50 is not, so
// neighbours that touch never share a point.
bool Inside(const RectF& r, float x, float y) {
    return r.x <= x && x < r.x + r.w && r.y <= y && y < r.y + r.h;
}

}  // namespace

bool Layer::HitTest(float x, float y) const {
    return Inside(bounds, x, y);
}

void Image::Draw(DrawContext& context) {
    DrawPicture(context, picture, bounds);
}

bool Frame::HitTest(float x, float y) const {
    return Inside(bounds, x, y) && Inside(dragBox, x, y);
}

void Frame::OnMouseMove(float x, float y) {
    if (dragAction) dragAction(x, y);
}

void Button::Draw(DrawContext& context) {
    // These values serve kButtonDisabled and also any number that is no ButtonState.
    const Picture* picture = &imageDisabled;
    const Color* color = &colorDisabled;
    switch (state) {
        case kButtonUp: picture = &imageUp; color = &colorUp; break;
        case kButtonDown: picture = &imageDown; color = &colorDown; break;
        case kButtonHover: picture = &imageHover; color = &colorHover; break;
        default: break;
    }
    DrawPicture(context, *picture, bounds);
    if (!text.empty())
        DrawWidgetText(context, text, face.empty() ? DefaultFace() : face, size, *color, bounds,
                       0b0111);
}

void Button::OnMouseDown(float, float) {
    if (state != kButtonDisabled) state = kButtonDown;
}

void Button::OnMouseUp(float x, float y) {
    if (state == kButtonDisabled) return;
    const bool hit = HitTest(x, y);
    // The state is still kButtonDown if the pointer left and came back, since a captured widget
    // gets moves but no enter or leave.
    if (hit && state == kButtonDown) Click();
    state = hit ? kButtonHover : kButtonUp;
}

void Button::OnMouseEnter(float, float) {
    if (state != kButtonDisabled) state = kButtonHover;
}

void Button::OnMouseLeave(float, float) {
    // Only a hovering button goes back to up; a pressed or disabled one keeps its state.
    if (state == kButtonHover) state = kButtonUp;
}

void Button::Click() {
    if (clickAction) clickAction();
}

void Checkbox::Draw(DrawContext& context) {
    DrawPicture(context, imageBox, bounds);
    if (checked) DrawPicture(context, imageCheck, bounds);
}

void Checkbox::OnMouseDown(float, float) {
    checked = !checked;
}

void Label::Draw(DrawContext& context) {
    DrawWidgetText(context, text, face.empty() ? DefaultFace() : face, size, color, bounds, layout);
}

void Status::Draw(DrawContext& context) {
    if (!flagged) {
        Label::Draw(context);
        return;
    }
    RectF r = bounds;
    if (icon) {
        DrawImage(context, icon, r.x, r.y + iconBox.y, iconBox.w, iconBox.h, 0, 0, iconBox.w,
                  iconBox.h, 255);
        // With an iconBox 16 wide the text starts 20 further right and has 20 less room.
        r.x += iconBox.w + 4;
        r.w -= iconBox.w + 4;
    }
    DrawWidgetText(context, text, face.empty() ? DefaultFace() : face, size, altColor, r, layout);
}

void Link::Draw(DrawContext& context) {
    // Down beats hover, and both beat visited.
    Color c = visited ? visitedColor : color;
    if (state == kLinkDown) c = downColor;
    else if (state == kLinkHover) c = highlightColor;
    const std::string& f = face.empty() ? DefaultFace() : face;
    if (icon)
        DrawWidgetTextWithIcon(context, text, f, size, c, bounds, layout, icon, iconBox);
    else
        DrawWidgetText(context, text, f, size, c, bounds, layout);
}

void Link::OnMouseDown(float, float) {
    state = kLinkDown;
}

void Link::OnMouseUp(float x, float y) {
    const bool hit = HitTest(x, y);
    if (hit && state == kLinkDown) {
        visited = true;
        // A linkAction takes the place of the URL, which is then not opened.
        if (linkAction)
            linkAction();
        else if (platform::shell::IsWebUrl(url))
            platform::shell::CurrentUrlOpener().Open(url);
    }
    state = hit ? kLinkHover : kLinkNormal;
}

void Link::OnMouseEnter(float, float) {
    state = kLinkHover;
}

void Link::OnMouseLeave(float, float) {
    if (state == kLinkHover) state = kLinkNormal;
}

void Progress::Draw(DrawContext& context) {
    DrawPicture(context, imageEmpty, bounds);
    const double p = percent > 1.0 ? 1.0 : percent;
    // The negated test also stops NaN, for which p > 0.0 is false.
    if (!(p > 0.0)) return;
    // Counted from the left of bounds, not of barRange: x 2, w 16 and p 0.5 give 2 + 8 = 10.
    const float fill = std::min(bounds.w, static_cast<float>(barRange.x + barRange.w * p));
    if (imageFull && fill > 0)
        DrawImage(context, imageFull, bounds.x, bounds.y, fill, bounds.h, 0, 0, fill, bounds.h,
                  255);
    if (p < 1.0 && imageLead) {
        const float leadLeft = leadBox.x + fill;
        // The lead is cut where it would pass the bar's start. With barRange.x 2, fill 4 and a
        // leadBox of x -3, w 3, it would begin at 1; it is drawn from 2, 2 wide, and its first
        // source column is skipped.
        const float visibleLeft = std::max(barRange.x, leadLeft);
        const float visibleWidth = leadLeft + leadBox.w - visibleLeft;
        if (visibleWidth <= 0) return;
        DrawImage(context, imageLead, bounds.x + visibleLeft, bounds.y + barRange.y + leadBox.y,
                  visibleWidth, leadBox.h, leadBox.w - visibleWidth, 0, visibleWidth, leadBox.h,
                  255);
    }
}

void WidgetScreen::Add(std::unique_ptr<Layer> widget) {
    // Must come before the move, which leaves widget null.
    if (!widget->id.empty()) ids_[widget->id] = widget.get();
    widgets_.push_back(std::move(widget));
}

Layer* WidgetScreen::Find(std::string_view id) const {
    auto it = ids_.find(id);
    return it == ids_.end() ? nullptr : it->second;
}

void WidgetScreen::Draw(DrawContext& context) const {
    for (const auto& widget : widgets_)
        if (widget->visible) widget->Draw(context);
}

Layer* WidgetScreen::TopHit(float x, float y, bool hoverOnly) const {
    for (auto it = widgets_.rbegin(); it != widgets_.rend(); ++it) {
        Layer& w = **it;
        if (!w.visible) continue;
        // A widget that fails the test is passed over, not a barrier: a progress bar above a
        // button stops presses but not hover.
        if (hoverOnly ? !w.HoverEnabled() : !w.AcceptsMouse()) continue;
        if (w.HitTest(x, y)) return &w;
    }
    return nullptr;
}

bool WidgetScreen::MouseDown(float x, float y) {
    Layer* hit = TopHit(x, y, false);
    if (!hit) return false;
    captured_ = hit;
    hit->OnMouseDown(x, y);
    return true;
}

bool WidgetScreen::MouseMove(float x, float y) {
    if (captured_) {
        // Sent wherever the pointer is, without a hit test, so a drag can go on outside the
        // widget.
        captured_->OnMouseMove(x, y);
        return true;
    }
    Layer* hit = TopHit(x, y, true);
    if (!hit) return LeaveHoveredWidget();
    if (hit != hovered_ && hovered_) hovered_->OnMouseLeave(x, y);
    hovered_ = hit;
    // Sent on each move over the widget, not just the first, so handlers must bear repeats.
    hit->OnMouseEnter(x, y);
    return true;
}

bool WidgetScreen::ReleaseCapturedWidget(float x, float y) {
    Layer* target = captured_;
    // Cleared before the handler runs, so captured() is already null inside it.
    captured_ = nullptr;
    if (!target) target = TopHit(x, y, false);
    if (!target) return false;
    target->OnMouseUp(x, y);
    return true;
}

bool WidgetScreen::LeaveHoveredWidget() {
    if (!hovered_) return false;
    Layer* left = hovered_;
    hovered_ = nullptr;
    left->OnMouseLeave(0, 0);
    return true;
}

}  // namespace ui
