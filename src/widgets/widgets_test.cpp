/*
 * Drives the widgets through WidgetScreen as the window would, with presses, moves and releases at
 * chosen points, then checks callbacks, states and pixels. The routing tests mostly use Probe,
 * which writes each event into a shared log, so that order can be compared as well as content. The
 * later tests use the real widgets, and the progress test calls Draw directly and reads back one
 * row of pixels.
 */
#include "widgets/widgets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/url_opener_fake.h"

namespace ui {
namespace {

// A widget that records what reaches it.
class Probe : public Layer {
  public:
    // Several probes may share one log, which must outlive them; entries read "name.event". The
    // two flags are what the screen asks before it tests for a hit.
    Probe(std::string name, std::vector<std::string>* log, bool hover = true, bool mouse = true)
        : name_(std::move(name)), log_(log), hover_(hover), mouse_(mouse) {}
    bool AcceptsMouse() const override { return mouse_; }
    bool HoverEnabled() const override { return hover_; }
    void OnMouseDown(float, float) override { log_->push_back(name_ + ".down"); }
    void OnMouseUp(float, float) override { log_->push_back(name_ + ".up"); }
    void OnMouseMove(float, float) override { log_->push_back(name_ + ".move"); }
    void OnMouseEnter(float, float) override { log_->push_back(name_ + ".enter"); }
    void OnMouseLeave(float, float) override { log_->push_back(name_ + ".leave"); }

  private:
    std::string name_;
    std::vector<std::string>* log_;
    bool hover_, mouse_;
};

// Takes the raw pointer before the move empties the unique_ptr. The screen owns the widget, so the
// pointer is good as long as the screen lives.
template <typename T>
T* AddAt(WidgetScreen& screen, std::unique_ptr<T> widget, RectF bounds) {
    widget->bounds = bounds;
    T* raw = widget.get();
    screen.Add(std::move(widget));
    return raw;
}

TEST(MouseRouting, PressCapturesTheTopHitAndOnlyItGetsMovesAndTheRelease) {
    std::vector<std::string> log;
    WidgetScreen screen("test");
    AddAt(screen, std::make_unique<Probe>("low", &log), {0, 0, 100, 100});
    AddAt(screen, std::make_unique<Probe>("top", &log), {0, 0, 50, 50});
    // (10, 10) lies in both probes; the one added later is on top and gets the press.
    EXPECT_TRUE(screen.MouseDown(10, 10));
    screen.MouseMove(80, 80);  // outside the captured widget: it still gets the move
    screen.ReleaseCapturedWidget(80, 80);
    EXPECT_EQ(log, (std::vector<std::string>{"top.down", "top.move", "top.up"}));
    EXPECT_EQ(screen.captured(), nullptr);
    EXPECT_EQ(screen.hovered(), nullptr);  // hover does not change while captured
}

TEST(MouseRouting, HoverPassesWithTheLeaveFirstAndEndsWhenNothingIsHit) {
    std::vector<std::string> log;
    WidgetScreen screen("test");
    AddAt(screen, std::make_unique<Probe>("low", &log), {0, 0, 100, 100});
    AddAt(screen, std::make_unique<Probe>("top", &log), {40, 40, 20, 20});
    screen.MouseMove(10, 10);
    // (45, 45) lies in both, so hover passes from "low" to "top", and the leave has to come before
    // the enter.
    screen.MouseMove(45, 45);
    // Hits nothing, which sends the leave to "top" and clears the hovered widget; the call below
    // then has nothing left to do.
    screen.MouseMove(200, 200);
    EXPECT_EQ(log, (std::vector<std::string>{"low.enter", "low.leave", "top.enter", "top.leave"}));
    EXPECT_FALSE(screen.LeaveHoveredWidget());
}

TEST(MouseRouting, CaptureLostSendsNoReleaseAndAReleaseWithoutCaptureGoesToTheTopHit) {
    std::vector<std::string> log;
    WidgetScreen screen("test");
    AddAt(screen, std::make_unique<Probe>("a", &log), {0, 0, 10, 10});
    screen.MouseDown(1, 1);
    screen.CaptureLost();
    EXPECT_EQ(screen.captured(), nullptr);
    // With no capture the screen looks for a hit again and finds "a"; at (50, 50) it finds nothing
    // and answers false. The log has no entry for the lost capture itself.
    screen.ReleaseCapturedWidget(1, 1);
    EXPECT_FALSE(screen.ReleaseCapturedWidget(50, 50));
    EXPECT_EQ(log, (std::vector<std::string>{"a.down", "a.up"}));
}

TEST(MouseRouting, LabelsAndImagesLetClicksThroughButLayersAndProgressBarsDoNot) {
    WidgetScreen screen("test");
    int clicks = 0;
    auto* button = AddAt(screen, std::make_unique<Button>(), {0, 0, 50, 50});
    button->state = kButtonUp;
    button->clickAction = [&clicks] { ++clicks; };
    // The label and the image are added after the button and so cover it fully, yet the press
    // reaches the button.
    AddAt(screen, std::make_unique<Label>(), {0, 0, 50, 50});
    AddAt(screen, std::make_unique<Image>(), {0, 0, 50, 50});
    screen.MouseDown(5, 5);
    screen.ReleaseCapturedWidget(5, 5);
    EXPECT_EQ(clicks, 1);
    // A progress bar does not override AcceptsMouse, so on top it takes the press and the count of
    // clicks stays at 1.
    auto* layer = AddAt(screen, std::make_unique<Progress>(), {0, 0, 50, 50});
    screen.MouseDown(5, 5);
    EXPECT_EQ(screen.captured(), layer);
    screen.ReleaseCapturedWidget(5, 5);
    EXPECT_EQ(clicks, 1);
}

TEST(MouseRouting, InvisibleWidgetsAreNeitherHitNorDrawn) {
    std::vector<std::string> log;
    WidgetScreen screen("test");
    auto* probe = AddAt(screen, std::make_unique<Probe>("a", &log), {0, 0, 10, 10});
    probe->visible = false;
    EXPECT_FALSE(screen.MouseDown(1, 1));
    // Hover must skip the hidden probe too, or the log would hold an enter.
    screen.MouseMove(1, 1);
    EXPECT_TRUE(log.empty());
    auto* image = AddAt(screen, std::make_unique<Image>(), {0, 0, 1, 1});
    auto picture = std::make_shared<platform::gfx::Bitmap>(1, 1);
    picture->SetPixel(0, 0, 0xFFFFFFFF);
    image->picture = picture;
    image->visible = false;
    platform::gfx::Bitmap frame(2, 2);
    screen.Draw(frame);
    // A new bitmap reads 0, so this shows that the hidden image left the frame untouched.
    EXPECT_EQ(frame.Pixel(0, 0), 0u);
    image->visible = true;
    screen.Draw(frame);
    EXPECT_EQ(frame.Pixel(0, 0), 0xFFFFFFFFu);
}

TEST(Button, ClicksOnlyWhenReleasedInsideAfterAPressInside) {
    struct Case {
        const char* name;
        uint32_t start;
        std::vector<std::pair<char, float>> moves;  // 'd'own, 'm'ove, 'u'p at x (y = 5)
        int clicks;
        uint32_t end;
    };
    // The button is 10 wide, so x 5 is inside and 50 outside. In "out and back in" the moves go to
    // the captured button, which ignores them and stays down, so the release still clicks. "Hover
    // then leave" has no press: the second move hits nothing and the leave puts the button back to
    // up.
    const Case cases[] = {
        {"press and release inside", kButtonUp, {{'d', 5}, {'u', 5}}, 1, kButtonHover},
        {"release outside", kButtonUp, {{'d', 5}, {'u', 50}}, 0, kButtonUp},
        {"out and back in", kButtonUp, {{'d', 5}, {'m', 50}, {'m', 5}, {'u', 5}}, 1, kButtonHover},
        {"disabled", kButtonDisabled, {{'m', 5}, {'d', 5}, {'u', 5}}, 0, kButtonDisabled},
        {"hover then leave", kButtonUp, {{'m', 5}, {'m', 50}}, 0, kButtonUp},
    };
    for (const Case& c : cases) {
        // A fresh screen for each row, so no capture or hover carries over.
        WidgetScreen screen("test");
        int clicks = 0;
        auto* button = AddAt(screen, std::make_unique<Button>(), {0, 0, 10, 10});
        button->state = c.start;
        button->clickAction = [&clicks] { ++clicks; };
        for (auto [what, x] : c.moves) {
            if (what == 'd') screen.MouseDown(x, 5);
            if (what == 'm') screen.MouseMove(x, 5);
            if (what == 'u') screen.ReleaseCapturedWidget(x, 5);
        }
        EXPECT_EQ(clicks, c.clicks) << c.name;
        EXPECT_EQ(button->state, c.end) << c.name;
    }
}

TEST(Link, RunsItsActionOrElseOpensItsUrlAndBecomesVisited) {
    // Records the URLs that Link hands to the current opener, so no browser starts.
    zvtest::RecordingUrlOpener opener;
    WidgetScreen screen("test");
    auto* link = AddAt(screen, std::make_unique<Link>(), {0, 0, 10, 10});
    link->url = "https://help.localhost/x";
    screen.MouseDown(1, 1);
    screen.ReleaseCapturedWidget(1, 1);
    EXPECT_TRUE(link->visited);
    // A release inside ends in hover, as the pointer is still over the link.
    EXPECT_EQ(link->state, kLinkHover);
    int actions = 0;
    link->linkAction = [&actions] { ++actions; };
    screen.MouseDown(1, 1);
    // x 20 is beyond the link's width of 10, so the press is dropped and the action does not run.
    screen.ReleaseCapturedWidget(20, 1);  // outside: nothing
    screen.MouseDown(1, 1);
    screen.ReleaseCapturedWidget(1, 1);
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(link->state, kLinkHover);
    // Still one entry: the click that ran the action did not open the URL as well.
    EXPECT_EQ(opener.Opened(), std::vector<std::string>{"https://help.localhost/x"});
    // Only web links are opened.
    link->linkAction = nullptr;
    // IsWebUrl refuses this scheme, so the click opens nothing and the count stays at 1.
    link->url = "file:///etc/passwd";
    screen.MouseDown(1, 1);
    screen.ReleaseCapturedWidget(1, 1);
    EXPECT_EQ(opener.Opened().size(), 1u);
}

TEST(Checkbox, EachPressToggles) {
    WidgetScreen screen("test");
    auto* box = AddAt(screen, std::make_unique<Checkbox>(), {0, 0, 10, 10});
    screen.MouseDown(1, 1);
    screen.ReleaseCapturedWidget(1, 1);
    EXPECT_TRUE(box->checked);
    screen.MouseDown(1, 1);
    // Checked before any release, since the press alone toggles.
    EXPECT_FALSE(box->checked);
}

TEST(Frame, OnlyItsDragBoxIsHitAndMovesWhileCapturedDrag) {
    WidgetScreen screen("test");
    auto* frame = AddAt(screen, std::make_unique<Frame>(), {0, 0, 100, 100});
    frame->dragBox = {0, 0, 100, 20};
    std::vector<std::pair<float, float>> drags;
    frame->dragAction = [&drags](float x, float y) { drags.emplace_back(x, y); };
    // Inside bounds but below the drag box, which ends at y 20, so the press finds no widget.
    EXPECT_FALSE(screen.MouseDown(5, 50));
    EXPECT_TRUE(screen.MouseDown(5, 5));
    // Far outside the frame, but the capture still brings the move to it, with the position
    // unchanged.
    screen.MouseMove(300, 400);
    screen.ReleaseCapturedWidget(300, 400);
    // After the release the frame gets no more moves, even over its drag box, so just one drag is
    // recorded.
    screen.MouseMove(6, 6);
    EXPECT_EQ(drags, (std::vector<std::pair<float, float>>{{300, 400}}));
}

// Pictures of one colour each, so the drawn columns show which part came from where.
std::shared_ptr<platform::gfx::Bitmap> Solid(int w, int h, uint32_t argb) {
    auto b = std::make_shared<platform::gfx::Bitmap>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->SetPixel(x, y, argb);
    return b;
}

// The fill starts at column 0, not at the bar's start, so the two columns before the range turn
// full as soon as there is any progress.
TEST(Progress, FillsFromTheBarRangeAndTheLeadRidesOnTheEndCutAtTheStart) {
    // Each colour has a different channel and full alpha, so no part can pass for another.
    constexpr uint32_t kEmpty = 0xFF000010, kFull = 0xFF001000, kLead = 0xFF100000;
    struct Case {
        double percent;
        std::string row;  // per column of 20: e empty, f full, l lead
    };
    // For 0.125 the fill ends at 2 + 2 = 4. The lead would cover columns 1 to 3, but the bar
    // starts at 2, so it shows in 2 and 3 only. At 1.0 no lead is drawn, and -1.0 and 7.0 give the
    // same rows as 0.0 and 1.0.
    const Case cases[] = {
        {0.0, "eeeeeeeeeeeeeeeeeeee"},
        {1.0, "ffffffffffffffffffee"},    // the range ends at 18
        {0.5, "fffffffllleeeeeeeeee"},    // fill 2 + 8 = 10, the lead's 3 columns end there
        {0.125, "ffll" "eeeeeeeeeeeeeeee"},  // the lead is cut where it passes the bar's start
        {-1.0, "eeeeeeeeeeeeeeeeeeee"},
        {7.0, "ffffffffffffffffffee"},
    };
    for (const Case& c : cases) {
        Progress progress;
        progress.bounds = {0, 0, 20, 1};
        progress.imageEmpty = Solid(20, 1, kEmpty);
        progress.imageFull = Solid(20, 1, kFull);
        progress.imageLead = Solid(3, 1, kLead);
        progress.barRange = {2, 0, 16, 1};
        // x -3 with a width of 3 makes the lead end exactly where the fill ends.
        progress.leadBox = {-3, 0, 3, 1};
        progress.percent = c.percent;
        platform::gfx::Bitmap frame(20, 1);
        progress.Draw(frame);
        std::string row;
        for (int x = 0; x < 20; ++x) {
            const uint32_t p = frame.Pixel(x, 0);
            // A '?' stands for any other colour, such as a blend of two parts, and makes the
            // comparison fail.
            row += p == kEmpty ? 'e' : p == kFull ? 'f' : p == kLead ? 'l' : '?';
        }
        EXPECT_EQ(row, c.row) << c.percent;
    }
}

}  // namespace
}  // namespace ui
