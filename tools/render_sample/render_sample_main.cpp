// render-sample: draws the setup's status texts in every script it ships (zhCN, zhTW, koKR,
// ruRU, plPL, deDE, enUS) with the embedded font and the locale's font family, and writes one
// PNG per locale so a person can look at them.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bootstrapper/string_table.h"
#include "gui/gui_controller.h"
#include "platform/file/safe_open.h"
#include "platform/gfx/bitmap.h"
#include "ui/png_loader.h"
#include "ui/text_draw.h"

namespace {

constexpr char kUsage[] =
    "usage: render-sample [--out FOLDER] [--size PIXELS]\n"
    "\n"
    "Writes sample-<locale>.png into FOLDER (default: the working folder) for zhCN, zhTW,\n"
    "koKR, ruRU, plPL, deDE and enUS: the setup's status texts drawn as the window draws\n"
    "them, with the embedded font \"Zelvarn\" or the locale's font family. PIXELS is the\n"
    "text size (default 14).\n";

// Replaces a file of the same name. False means the file could not be opened, written in full or
// closed; after a failed write a part of it may remain.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    const int fd = platform::SafeOpen(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    // write may take fewer bytes than offered, so the loop goes on from what is done until nothing
    // is left.
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        // A signal came before any byte was written; the same write is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only on close, so its result counts too.
    return close(fd) == 0;
}

// A 738x468 dark frame with four lines: two single-line status texts, the install percentage
// centred, and the uninstall description wrapped in a box.
platform::gfx::Bitmap Render(const std::string& face, float size) {
    platform::gfx::Bitmap frame(738, 468);
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) frame.SetPixel(x, y, 0xFF1E2430);
    const ui::Color white = {1, 1, 1, 1}, gold = {0.95f, 0.8f, 0.45f, 1};
    using Bootstrapper::Tr;
    ui::DrawWidgetText(frame, Tr("Checking_Version"), face, size, white, {40, 40, 658, 30}, 1 | 4);
    ui::DrawWidgetText(frame, Tr("Updating_Wait"), face, size, white, {40, 80, 658, 30}, 1 | 4);
    // Drawn at 1.4 times the text size, which makes 19.6 of the default 14.
    ui::DrawWidgetText(frame, Bootstrapper::FormatPercentText(Tr("Installing_App"), 42), face,
                       size * 1.4f, gold, {40, 130, 658, 40}, 1 | 2 | 4);
    ui::DrawWidgetText(frame, Tr("Uninstall_Description_Win"), face, size, white,
                       {40, 200, 300, 220}, 0);
    // This path is a literal and not looked up with Tr, so its characters are the same for each
    // locale and just the font face differs.
    ui::DrawWidgetText(frame, "/home/player/Games/Kelvorn China/Halvane/Installer", face, size,
                       white, {380, 200, 300, 30}, 1 | 8);
    return frame;
}

}  // namespace

int main(int argc, char** argv) {
    std::string out = ".";
    float size = 14;
    // Exit codes are 0 for success or help, 2 for a bad command line, and 1 when the font or a
    // picture fails.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // An option standing last has no value, fails this test and ends below as an unknown
        // argument.
        if ((arg == "--out" || arg == "--size") && i + 1 < argc) {
            if (arg == "--out") {
                out = argv[++i];
            } else {
                char* end = nullptr;
                size = std::strtof(argv[++i], &end);
                // The whole word must be a number, so "14px" is refused. An empty word gives 0 and
                // fails the range, and the negated form refuses NaN as well.
                if (!end || *end != '\0' || !(size >= 4 && size <= 200)) {
                    std::fprintf(stderr, "render-sample: --size wants a number from 4 to 200\n");
                    return 2;
                }
            }
            continue;
        }
        std::fprintf(stderr, "render-sample: unknown argument '%s'\n%s", argv[i], kUsage);
        return 2;
    }
    // Must come before the first Render, because the embedded family is the fallback face below.
    if (!ui::RegisterEmbeddedFont()) {
        std::fprintf(stderr, "render-sample: the embedded font could not be read\n");
        return 1;
    }
    Bootstrapper::LoadStringTable();
    int failures = 0;
    for (const char* locale : {"zhCN", "zhTW", "koKR", "ruRU", "plPL", "deDE", "enUS"}) {
        // Set before Render, whose Tr calls name no locale themselves.
        Bootstrapper::LocaleFromName(locale);
        std::string face = ui::ChooseLocaleFontFace(locale);
        // No family was chosen for this locale, so the embedded font draws it.
        if (face.empty()) face = ui::kEmbeddedFontFamily;
        const std::vector<uint8_t> png = ui::EncodePng(Render(face, size));
        const std::string path = out + "/sample-" + locale + ".png";
        // One locale's failure does not stop the others: it is counted, and the exit code tells of
        // it at the end.
        if (png.empty() || !WriteFile(path, png)) {
            std::fprintf(stderr, "render-sample: cannot write %s: %s\n", path.c_str(),
                         std::strerror(errno));
            ++failures;
            continue;
        }
        std::printf("%s (%s)\n", path.c_str(), face.c_str());
    }
    return failures ? 1 : 0;
}
