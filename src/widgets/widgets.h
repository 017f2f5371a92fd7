/*
 * Declares the widgets as public data with virtual handlers, and the screen that owns them and
 * calls those handlers. Layer supplies the defaults, and each kind overrides what it draws,
 * whether it can be hit and how it reacts. Fields may change at any time and count from the next
 * Draw or mouse call, except id, which has to be set before Add because the screen indexes it
 * there.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/bitmap.h"
#include "ui/png_loader.h"
#include "ui/text_draw.h"

// The retained widgets of the setup window: built from the screen resources, drawn in screen
// order into the window's offscreen bitmap, and fed the mouse by the screen's routing.
namespace ui {

using DrawContext = platform::gfx::Bitmap;

// Draws nothing but accepts the mouse, so a bare Layer keeps presses from the widgets below it.
class Layer {
  public:
    // Needed because the screen deletes widgets through pointers to Layer.
    virtual ~Layer() = default;
    virtual bool HitTest(float x, float y) const;
    virtual void Draw(DrawContext&) {}
    virtual bool AcceptsMouse() const { return true; }
    virtual void OnMouseDown(float, float) {}
    virtual void OnMouseUp(float, float) {}
    virtual void OnMouseMove(float, float) {}
    virtual void OnMouseEnter(float, float) {}
    virtual void OnMouseLeave(float, float) {}
    virtual bool HoverEnabled() const { return false; }
    virtual void Click() {}

    // In the coordinates of the bitmap and the mouse, not relative to another widget.
    RectF bounds;
    bool visible = true;
    std::string id;
    std::string action;
};

class Image : public Layer {
  public:
    void Draw(DrawContext& context) override;
    bool AcceptsMouse() const override { return false; }
    Picture picture;
};

// A picture that can be gripped, but only where dragBox and bounds overlap; both use the same
// coordinates.
class Frame : public Image {
  public:
    bool HitTest(float x, float y) const override;
    bool AcceptsMouse() const override { return true; }
    void OnMouseMove(float x, float y) override;
    RectF dragBox;
    // Gets the pointer's position at each captured move, not the distance moved.
    std::function<void(float, float)> dragAction;
};

// The values are single bits, but a button holds just one of them at a time.
enum ButtonState : uint32_t {
    kButtonDisabled = 1,
    kButtonUp = 2,
    kButtonDown = 4,
    kButtonHover = 8,
};

class Button : public Layer {
  public:
    void Draw(DrawContext& context) override;
    void OnMouseDown(float x, float y) override;
    void OnMouseUp(float x, float y) override;
    void OnMouseEnter(float x, float y) override;
    void OnMouseLeave(float x, float y) override;
    bool HoverEnabled() const override { return true; }
    void Click() override;

    // A new button ignores the mouse until someone sets another state, normally kButtonUp.
    uint32_t state = kButtonDisabled;
    Picture imageDisabled, imageUp, imageDown, imageHover;
    std::function<void()> clickAction;
    std::string text;
    std::string face;
    float size = 14.0f;
    Color colorUp{1, 1, 1, 1}, colorDown{1, 1, 1, 1}, colorHover{1, 1, 1, 1},
        colorDisabled{1, 1, 1, 1};
};

// Toggles on the press; the release does nothing. The check picture is drawn over the box picture,
// both at bounds.
class Checkbox : public Layer {
  public:
    void Draw(DrawContext& context) override;
    void OnMouseDown(float x, float y) override;
    Picture imageBox, imageCheck;
    bool checked = false;
};

class Label : public Layer {
  public:
    void Draw(DrawContext& context) override;
    bool AcceptsMouse() const override { return false; }
    std::string text;
    Color color{1, 1, 1, 1};
    // Empty means DefaultFace(), looked up at each Draw.
    std::string face;
    float size = 14.0f;
    unsigned layout = 0;  // bit 0 single line, 1 centred, 2 vertically centred, 3 path ellipsis
};

// Draws as a plain Label until flagged is set; then it uses altColor and puts the icon, if there
// is one, before the text.
class Status : public Label {
  public:
    void Draw(DrawContext& context) override;
    bool flagged = false;
    Picture icon;
    Color altColor{1, 1, 1, 1};
    RectF iconBox;
};

enum LinkState : uint32_t {
    kLinkNormal = 1,
    kLinkDown = 2,
    kLinkHover = 4,
};

class Link : public Label {
  public:
    void Draw(DrawContext& context) override;
    bool AcceptsMouse() const override { return true; }
    void OnMouseDown(float x, float y) override;
    void OnMouseUp(float x, float y) override;
    void OnMouseEnter(float x, float y) override;
    void OnMouseLeave(float x, float y) override;
    bool HoverEnabled() const override { return true; }

    Color highlightColor{1, 1, 1, 1}, downColor{1, 1, 1, 1}, visitedColor{1, 1, 1, 1};
    uint32_t state = kLinkNormal;
    // Set by a completed click, even if no action ran and no URL was opened; no handler clears it.
    bool visited = false;
    std::function<void()> linkAction;
    Picture icon;
    RectF iconBox;
    std::string url;
};

class Progress : public Layer {
  public:
    void Draw(DrawContext& context) override;
    // A fraction, not a percentage: 0.25 is a quarter. Draw treats values above 1 as 1, and for 0
    // or less shows only the empty picture.
    double percent = 0.0;
    Picture imageEmpty, imageFull, imageLead;
    // Placed from the end of the fill, so a negative x lays the lead over the filled part; y
    // counts from barRange.y.
    RectF leadBox;
    // The part of the bar that percent runs through, relative to bounds.
    RectF barRange;
};

// The screen's widgets with its mouse state. The last widget is the top one.
class WidgetScreen {
  public:
    explicit WidgetScreen(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    void Add(std::unique_ptr<Layer> widget);
    Layer* Find(std::string_view id) const;
    template <typename T>
    T* FindAs(std::string_view id) const {
        // Null both for an unknown id and for a widget of another kind, so a caller has one check
        // to make.
        return dynamic_cast<T*>(Find(id));
    }
    const std::vector<std::unique_ptr<Layer>>& widgets() const { return widgets_; }

    // Every visible widget, bottom first.
    void Draw(DrawContext& context) const;

    // Mouse routing; each answers whether a widget took part, so the window knows to repaint.
    bool MouseDown(float x, float y);
    bool MouseMove(float x, float y);
    bool ReleaseCapturedWidget(float x, float y);
    // Tells the widget nothing: no OnMouseUp is sent and its state stays as it was.
    void CaptureLost() { captured_ = nullptr; }
    bool LeaveHoveredWidget();
    Layer* captured() const { return captured_; }
    Layer* hovered() const { return hovered_; }

  private:
    Layer* TopHit(float x, float y, bool hoverOnly) const;

    std::string name_;
    // Owns the widgets. They live on the heap, so the plain pointers below stay valid when the
    // vector grows.
    std::vector<std::unique_ptr<Layer>> widgets_;
    // std::less<> lets Find search with a string_view without building a string.
    std::map<std::string, Layer*, std::less<>> ids_;
    Layer* captured_ = nullptr;
    Layer* hovered_ = nullptr;
};

}  // namespace ui
