#pragma once

#include <memory>

#include "gui/screen_view.h"
#include "widgets/widgets.h"

namespace Bootstrapper {

// A built screen as the controller sees it.
class ScreenView : public IScreen {
  public:
    explicit ScreenView(std::unique_ptr<ui::WidgetScreen> screen) : screen_(std::move(screen)) {}

    bool HasWidget(std::string_view id) const override { return screen_->Find(id) != nullptr; }
    bool IsVisible(std::string_view id) const override;
    bool SetVisible(std::string_view id, bool visible) override;
    // Labels (statuses and links too) and button captions.
    bool SetText(std::string_view id, const std::string& text) override;
    bool SetPercent(std::string_view id, double percent) override;

    ui::WidgetScreen& widgets() { return *screen_; }

  private:
    std::unique_ptr<ui::WidgetScreen> screen_;
};

}  // namespace Bootstrapper
