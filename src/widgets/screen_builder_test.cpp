/*
 * Builds screens from JSON texts and checks the widgets that come out: their fields, their number
 * and their order. The first tests pass the text straight to BuildScreen; the LoadScreen test
 * registers its own resources first, and the last test loads the screens that ship with the
 * program. Resolvers are small functions given by each test, so no controller is needed.
 */
#include "widgets/screen_builder.h"

#include <gtest/gtest.h>

#include "platform/resources/resources.h"
#include "ui/images.h"
#include "ui/png_test_files.h"

namespace ui {
namespace {

namespace res = platform::resources;

// Marks what it resolved: "{Help}" becomes "<Help>", so a test can tell that a field went through
// the resolver. "{}" has only two characters and comes back unchanged.
std::string Resolve(const std::string& text) {
    if (text.size() > 2 && text.front() == '{' && text.back() == '}') return "<" + text.substr(1, text.size() - 2) + ">";
    return text;
}

// The result of BuildScreen is dropped, so a text that fails to parse gives a screen without
// widgets.
std::unique_ptr<WidgetScreen> Build(std::string_view text) {
    auto screen = std::make_unique<WidgetScreen>("screen.test");
    BuildScreen(*screen, text, Resolve);
    return screen;
}

TEST(BuildScreen, ReadsEveryKindWithItsKeysAndDefaults) {
    auto s = Build(R"({"screen": [
        {"frame": {"id": "bg", "bounds": [0, 0, 408, 108], "box": [0, 0, 408, 81], "action": "drag"}},
        {"button": {"id": "b"}},
        {"button": {"id": "c", "state": 2, "text": "{Btn_Close}", "size": 15,
                    "text_color_up": [0.5, 0.25, 1, 0.75]}},
        {"label": {"id": "l", "text": "Btn_Close", "layout": [true, false, false, true],
                   "color": [1, 0]}},
        {"label": {"id": "single", "layout": [true]}},
        {"status": {"id": "s", "alt_color": [1, 0, 0, 1], "image_box": [0, 3, 16, 16]}},
        {"link": {"id": "k", "url": "{Help}", "visible": false}},
        {"checkbox": {"id": "x", "checked": true}},
        {"progress": {"id": "p", "percent": 0.25, "lead_box": [-4, 0, 4, 2], "bar_range": [1, 2, 3]}},
        {"layer": {"bounds": [1, 2, 3, 4, 5, 6]}},
        {"image": {"id": "i", "bounds": ["x", 7]}}
    ]})");
    // An assertion that ends the test, since the code below indexes the list and follows pointers
    // found in it.
    ASSERT_EQ(s->widgets().size(), 11u);
    auto* frame = s->FindAs<Frame>("bg");
    ASSERT_NE(frame, nullptr);
    // The key "box" fills dragBox; its height of 81 tells it apart from the 108 of "bounds".
    EXPECT_EQ(frame->dragBox.h, 81);
    EXPECT_EQ(frame->action, "drag");
    // This button has no "state" key, so it keeps the default of the class.
    EXPECT_EQ(s->FindAs<Button>("b")->state, kButtonDisabled);
    auto* button = s->FindAs<Button>("c");
    EXPECT_EQ(button->text, "<Btn_Close>");
    // 0.25 and 0.75 are exact in binary, so the floats can be compared with ==.
    EXPECT_EQ(button->colorUp.g, 0.25f);
    EXPECT_EQ(button->colorUp.a, 0.75f);
    auto* label = s->FindAs<Label>("l");
    EXPECT_EQ(label->text, "Btn_Close");
    // Entry n of the array sets bit n: true at places 0 and 3 gives 1 + 8 = 9.
    EXPECT_EQ(label->layout, 0b1001u);
    EXPECT_EQ(label->color.g, 0.0f);
    EXPECT_EQ(label->color.b, 1.0f);  // a short colour keeps the rest of the default
    EXPECT_EQ(s->FindAs<Label>("single")->layout, 1u);
    EXPECT_EQ(s->FindAs<Status>("s")->iconBox.w, 16);
    auto* link = s->FindAs<Link>("k");
    EXPECT_EQ(link->url, "<Help>");
    EXPECT_FALSE(link->visible);
    EXPECT_EQ(link->state, kLinkNormal);
    EXPECT_TRUE(s->FindAs<Checkbox>("x")->checked);
    auto* progress = s->FindAs<Progress>("p");
    EXPECT_EQ(progress->percent, 0.25);
    EXPECT_EQ(progress->barRange.w, 3);
    // Three numbers fill x, y and w and leave h alone.
    EXPECT_EQ(progress->barRange.h, 0);
    // The layer has no id, so it can only be reached by its place, the tenth in the document.
    const RectF layer = s->widgets()[9]->bounds;
    EXPECT_EQ(layer.h, 4);  // four numbers at most
    // The 7 moves up into the first place because the text before it takes none.
    EXPECT_EQ(s->FindAs<Image>("i")->bounds.x, 7);  // other kinds skipped
}

TEST(BuildScreen, BadDocumentsAndElementsGiveFewerWidgetsNeverAThrow) {
    struct Case {
        const char* text;
        size_t widgets;
    };
    // In the fifth row only the last of seven elements is a known kind holding an object. In the
    // two rows after it the values are bad but the element is sound, so the widget still counts.
    const Case cases[] = {
        {"", 0},
        {"not json", 0},
        {"{\"screen\": 5}", 0},
        {"{\"other\": []}", 0},
        {"{\"screen\": [1, \"x\", [], {}, {\"slider\": {}}, {\"label\": 3}, {\"label\": {}}]}", 1},
        {"{\"screen\": [{\"label\": {\"bounds\": [1e308, -1e308, \"a\", null], \"size\": \"big\", "
         "\"layout\": [1, 2], \"color\": \"red\"}}]}", 1},
        {"{\"screen\": [{\"button\": {\"state\": 77, \"visible\": \"no\"}}]}", 1},
    };
    for (const Case& c : cases) {
        auto s = Build(c.text);
        EXPECT_EQ(s->widgets().size(), c.widgets) << c.text;
        platform::gfx::Bitmap frame(8, 8);
        s->Draw(frame);  // whatever was read draws without a fault
    }
}

TEST(BuildScreen, ALaterDuplicateIdWinsAndBothAreKept) {
    auto s = Build(R"({"screen": [{"label": {"id": "a", "text": "one"}}, {"label": {"id": "a", "text": "two"}}]})");
    EXPECT_EQ(s->widgets().size(), 2u);
    // Find knows only the second label; the first stays in the list and is still drawn.
    EXPECT_EQ(s->FindAs<Label>("a")->text, "two");
}

TEST(LoadScreen, FindsTheResourceResolvesImagesAndGivesAnEmptyScreenWhenMissing) {
    res::ScopedEntries entries;
    // Emptied here and again at the end, so that no picture passes between this test and others.
    ResetImageCache();
    // Resource names and requests differ in case on purpose: "mapped.png" must find "MAPPED.PNG",
    // and "MINE" must find "screen.mine.json".
    res::SetEntry("PNG", "MAPPED.PNG", testing::MakePng({.samples = {1, 2, 3}}));
    res::SetEntry("PNG", "BROKEN.PNG", std::string_view("not a png"));
    res::SetEntry("JSON", "screen.mine.json",
                  std::string_view(R"({"screen": [{"image": {"id": "i", "asset": "{Art}"}},
                                                    {"image": {"id": "b", "asset": "broken.png"}}]})"));
    auto resolve = [](const std::string& text) { return text == "{Art}" ? std::string("mapped.png") : text; };
    auto screen = LoadScreen("MINE", resolve);
    // The screen keeps the name in the case it was asked for.
    EXPECT_EQ(screen->name(), "screen.MINE");
    ASSERT_EQ(screen->widgets().size(), 2u);
    EXPECT_NE(screen->FindAs<Image>("i")->picture, nullptr);
    // A picture that can't be decoded leaves the pointer null; the widget itself stays.
    EXPECT_EQ(screen->FindAs<Image>("b")->picture, nullptr);
    EXPECT_TRUE(LoadScreen("absent", resolve)->widgets().empty());
    ResetImageCache();
}

TEST(ShippedScreens, HaveTheWidgetsTheControllerNeeds) {
    struct Case {
        const char* screen;
        std::vector<const char*> ids;
        int width, height;
    };
    const Case cases[] = {
        {"bootstrap", {"bootstrap_progress", "bootstrap_text", "win_close_button", "win_minimize_button"}, 408, 108},
        {"splash", {"install_logo", "install_header", "hlvn_install_location", "hlvn_install_space",
                    "game_required_space_description", "install_form_error", "hlvn_shortcut_checkbox",
                    "uninstall_instructions_header", "uninstall_instructions_border",
                    "uninstall_instructions_description", "install_button"}, 738, 468},
        {"install", {"install_logo", "install_header", "install_progress_text", "install_zone_text",
                     "install_progress"}, 738, 468},
        {"error", {"install_header", "error_text", "error_link"}, 738, 468},
    };
    for (const Case& c : cases) {
        // Texts stay as unresolved keys, which is enough because only ids and bounds are checked.
        auto screen = LoadScreen(c.screen, [](const std::string& t) { return t; });
        // Must stop the test here, as front() on an empty vector is undefined.
        ASSERT_FALSE(screen->widgets().empty()) << c.screen;
        // The first widget is the bottom one and has to cover the whole window.
        EXPECT_EQ(screen->widgets().front()->bounds.w, c.width) << c.screen;
        EXPECT_EQ(screen->widgets().front()->bounds.h, c.height) << c.screen;
        for (const char* id : c.ids) EXPECT_NE(screen->Find(id), nullptr) << c.screen << " " << id;
        for (const auto& widget : screen->widgets()) {
            const RectF& b = widget->bounds;
            // Touching the right or bottom edge is allowed: in a window 408 wide, x 400 with w 8
            // passes and w 9 fails.
            EXPECT_TRUE(b.x >= 0 && b.y >= 0 && b.x + b.w <= c.width && b.y + b.h <= c.height)
                << c.screen << " " << widget->id << " lies outside the window";
        }
    }
}

}  // namespace
}  // namespace ui
