#pragma once

#include <string>
#include <string_view>

namespace Bootstrapper {

// A loaded screen as the controller sees it: widgets found by id. The setters answer whether
// anything drawn changed, so that the controller repaints only then; an id the screen does
// not have changes nothing.
class IScreen {
  public:
    virtual ~IScreen() = default;
    virtual bool HasWidget(std::string_view id) const = 0;
    virtual bool IsVisible(std::string_view id) const = 0;
    virtual bool SetVisible(std::string_view id, bool visible) = 0;
    virtual bool SetText(std::string_view id, const std::string& text) = 0;
    // A progress bar's fraction, 0..1.
    virtual bool SetPercent(std::string_view id, double percent) = 0;
};

// A screen without widgets: what a name without a resource gives.
class EmptyScreen : public IScreen {
  public:
    bool HasWidget(std::string_view) const override { return false; }
    bool IsVisible(std::string_view) const override { return false; }
    bool SetVisible(std::string_view, bool) override { return false; }
    bool SetText(std::string_view, const std::string&) override { return false; }
    bool SetPercent(std::string_view, double) override { return false; }
};

}  // namespace Bootstrapper
