/*
 * Builds a screen's widgets from JSON text. LoadScreen finds the text among the resources and
 * hands it to BuildScreen, which walks the "screen" array; MakeWidget creates the widget for each
 * usable element, and a KeyReader copies the keys into its fields. Elements of the wrong shape or
 * of an unknown kind are passed over, so one bad element doesn't cost the rest of the screen.
 */
#include "widgets/screen_builder.h"

#include <exception>
#include <vector>

#include "json/getters.h"
#include "json/reader.h"
#include "platform/resources/resource_names.h"
#include "platform/resources/resources.h"
#include "ui/images.h"

namespace ui {
namespace {

// Keeps references to the JSON object and the resolver, so both must outlive it; BuildScreen makes
// a new one for each element.
class KeyReader {
  public:
    KeyReader(const json::Object& keys, const TextResolver& resolve)
        : keys_(keys), resolve_(resolve) {}

    void Bounds(std::string_view name, RectF& r) const {
        std::vector<float> numbers;
        if (!json::GetJsonFloatArray(keys_, name, numbers)) return;
        float* fields[4] = {&r.x, &r.y, &r.w, &r.h};
        // A short array sets just the leading fields: [10, 20] changes x and y and leaves w and h
        // at the widget's defaults. Numbers past the fourth are ignored.
        for (size_t i = 0; i < numbers.size() && i < 4; ++i) *fields[i] = numbers[i];
    }
    void Colour(std::string_view name, Color& c) const {
        std::vector<float> numbers;
        if (!json::GetJsonFloatArray(keys_, name, numbers)) return;
        float* fields[4] = {&c.r, &c.g, &c.b, &c.a};
        // Three numbers set red, green and blue and keep the default alpha.
        for (size_t i = 0; i < numbers.size() && i < 4; ++i) *fields[i] = numbers[i];
    }
    void Text(std::string_view name, std::string& out) const {
        std::string value;
        if (!json::GetJsonString(keys_, name, value)) return;
        // An empty string is stored without asking the resolver, so a key can clear a default
        // text; with no resolver the text is taken as written.
        out = value.empty() || !resolve_ ? value : resolve_(value);
    }
    void Plain(std::string_view name, std::string& out) const { json::GetJsonString(keys_, name, out); }
    void Picture(std::string_view name, ui::Picture& out) const {
        std::string value;
        // Unlike in Text, an empty value changes nothing here and the widget keeps its default
        // picture.
        if (!json::GetJsonString(keys_, name, value) || value.empty()) return;
        out = GetImage(resolve_ ? resolve_(value) : value);
    }
    void Float(std::string_view name, float& out) const { json::GetJsonFloat(keys_, name, out); }
    void Double(std::string_view name, double& out) const { json::GetJsonDouble(keys_, name, out); }
    void Unsigned(std::string_view name, uint32_t& out) const { json::GetJsonUnsigned(keys_, name, out); }
    void Bool(std::string_view name, bool& out) const { json::GetJsonBool(keys_, name, out); }
    void Layout(std::string_view name, unsigned& out) const {
        std::vector<bool> bits;
        if (!json::GetJsonBoolArray(keys_, name, bits)) return;
        // Cleared first, so the array replaces the default flags instead of adding to them.
        // Element i becomes bit i: [true, false, true] gives 1 + 4 = 5. The limit of 32 keeps the
        // shift within the width of the unsigned value.
        out = 0;
        for (size_t i = 0; i < bits.size() && i < 32; ++i)
            if (bits[i]) out |= 1u << i;
    }

  private:
    const json::Object& keys_;
    const TextResolver& resolve_;
};

void ReadLayer(const KeyReader& k, Layer& w) {
    k.Bounds("bounds", w.bounds);
    // id and action are read as written, without the resolver, so code can compare them whatever
    // the resolver does to visible text.
    k.Plain("id", w.id);
    k.Plain("action", w.action);
    k.Bool("visible", w.visible);
}

// Shared by label, status and link, which add their own keys afterwards.
void ReadLabel(const KeyReader& k, Label& w) {
    k.Text("text", w.text);
    k.Colour("color", w.color);
    k.Plain("face", w.face);
    k.Float("size", w.size);
    k.Layout("layout", w.layout);
}

// The kind selects the class and its own keys. Each branch fills the concrete type before moving
// it into the Layer pointer, since the special fields can't be reached through the base.
std::unique_ptr<Layer> MakeWidget(std::string_view kind, const KeyReader& k) {
    std::unique_ptr<Layer> made;
    if (kind == "layer") {
        made = std::make_unique<Layer>();
    } else if (kind == "image") {
        auto w = std::make_unique<Image>();
        k.Picture("asset", w->picture);
        made = std::move(w);
    } else if (kind == "frame") {
        auto w = std::make_unique<Frame>();
        k.Picture("asset", w->picture);
        k.Bounds("box", w->dragBox);
        made = std::move(w);
    } else if (kind == "button") {
        auto w = std::make_unique<Button>();
        k.Picture("image_disabled", w->imageDisabled);
        k.Picture("image_up", w->imageUp);
        k.Picture("image_down", w->imageDown);
        k.Picture("image_hover", w->imageHover);
        k.Unsigned("state", w->state);
        k.Text("text", w->text);
        k.Plain("face", w->face);
        k.Float("size", w->size);
        k.Colour("text_color_disabled", w->colorDisabled);
        k.Colour("text_color_up", w->colorUp);
        k.Colour("text_color_down", w->colorDown);
        k.Colour("text_color_hover", w->colorHover);
        made = std::move(w);
    } else if (kind == "checkbox") {
        auto w = std::make_unique<Checkbox>();
        k.Picture("image_checked_bg", w->imageBox);
        k.Picture("image_checked", w->imageCheck);
        k.Bool("checked", w->checked);
        made = std::move(w);
    } else if (kind == "label") {
        auto w = std::make_unique<Label>();
        ReadLabel(k, *w);
        made = std::move(w);
    } else if (kind == "status") {
        auto w = std::make_unique<Status>();
        ReadLabel(k, *w);
        k.Colour("alt_color", w->altColor);
        k.Picture("image", w->icon);
        k.Bounds("image_box", w->iconBox);
        made = std::move(w);
    } else if (kind == "link") {
        auto w = std::make_unique<Link>();
        ReadLabel(k, *w);
        k.Colour("hilight_color", w->highlightColor);
        k.Colour("down_color", w->downColor);
        k.Colour("visited_color", w->visitedColor);
        k.Unsigned("state", w->state);
        k.Bool("visited", w->visited);
        k.Picture("image", w->icon);
        k.Bounds("image_box", w->iconBox);
        k.Text("url", w->url);
        made = std::move(w);
    } else if (kind == "progress") {
        auto w = std::make_unique<Progress>();
        k.Picture("image_progress_empty", w->imageEmpty);
        k.Picture("image_progress_full", w->imageFull);
        k.Picture("image_progress_lead", w->imageLead);
        k.Double("percent", w->percent);
        k.Bounds("lead_box", w->leadBox);
        k.Bounds("bar_range", w->barRange);
        made = std::move(w);
    } else {
        // Null tells BuildScreen to leave this element out and go on with the next.
        return nullptr;
    }
    // The keys common to each kind are read once here, after the branches, so a new kind gets them
    // without further code.
    ReadLayer(k, *made);
    return made;
}

}  // namespace

bool BuildScreen(WidgetScreen& screen, std::string_view text, const TextResolver& resolve) {
    json::Object document;
    try {
        json::Reader::Read(text, document);
    } catch (const std::exception&) {
        return false;
    }
    auto found = document.Find("screen");
    // Valid JSON without a "screen" array still counts as success and adds no widgets; false is
    // kept for text that the reader rejects with an exception.
    if (found == document.end() || !json::IsJsonArray(found->element)) return true;
    for (const json::UnknownElement& element : found->element.AsArray()) {
        if (!json::IsJsonObject(element)) continue;
        const json::Object& item = element.AsObject();
        if (item.Size() == 0) continue;
        // The first member's name is the kind and its value holds the keys, as in {"label":
        // {"text": "Hi", "size": 12}}. Further members of the element are ignored.
        const json::Object::Member& first = *item.begin();
        if (!json::IsJsonObject(first.element)) continue;
        KeyReader keys(first.element.AsObject(), resolve);
        if (std::unique_ptr<Layer> widget = MakeWidget(first.name, keys))
            screen.Add(std::move(widget));
    }
    return true;
}

std::unique_ptr<WidgetScreen> LoadScreen(const std::string& name, const TextResolver& resolve) {
    std::string resource = platform::resources::kScreenPrefix;
    resource += name;
    resource += platform::resources::kScreenSuffix;
    // The screen's own name carries the prefix but not the suffix, unlike the resource name used
    // for the lookup.
    auto screen = std::make_unique<WidgetScreen>(platform::resources::kScreenPrefix + name);
    // A resource that isn't found leaves the new screen without widgets; the caller gets a screen
    // object either way, not null.
    if (auto text = platform::resources::FindText(platform::resources::kJsonType, resource))
        BuildScreen(*screen, *text, resolve);
    return screen;
}

}  // namespace ui
