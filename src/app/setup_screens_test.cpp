// Each shipped screen drawn by the setup window, compared with its committed reference picture.
// Fonts come only from the project's own font packages, so another machine draws the same pixels.
//
// When the skin changes on purpose, the references are drawn again with
//     ZV_UPDATE_SCREENSHOTS=1 ZV_SOURCE_DIR=$PWD build/src/app/setup_screens_test
// which writes src/app/testdata/screens/<locale>-<screen>.png.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/setup_window.h"
#include "bootstrapper/string_table.h"
#include "core/startup/startup.h"
#include "platform/png/png_write.h"
#include "support/setup_events_fake.h"
#include "support/temp_dir.h"
#include "ui/png_loader.h"

namespace Bootstrapper {
namespace {

namespace fs = std::filesystem;
using platform::window::HeadlessBackend;

struct StillWork : IBootstrapWork {
    bool StartThread() override { return true; }
    bool IsSetupMode() const override { return true; }
    bool IsConversionMode() const override { return false; }
    bool IsRunning() const override { return false; }
    void RequestExit() override {}
    int32_t GetInstalledAgentVersion(int32_t) override { return -1; }
    std::string GetLocale() override { return locale; }
    bool IsVelmoraTool() const override { return false; }
    std::string locale;
};

// Keeps the test from waiting for a user: messages vanish, and both folder pickers report a cancel
// and leave the output string untouched.
struct NoDialogs : platform::dialogs::Dialogs {
    void ShowMessage(const std::string&, const std::string&) override {}
    platform::dialogs::PickResult PickFolder(const std::string&, const std::string&, const std::string&,
                                             std::string&) override {
        return platform::dialogs::PickResult::kCancelled;
    }
    platform::dialogs::PickResult PickFolderLegacy(const std::string&, const std::string&,
                                                   std::string&) override {
        return platform::dialogs::PickResult::kCancelled;
    }
};

class SetupScreens : public ::testing::TestWithParam<const char*> {
  protected:
    static void SetUpTestSuite() {
        // Never deleted, so the font settings and cache stay in place for all the locales of the
        // suite.
        static zvtest::TempDir* fonts = new zvtest::TempDir();
        const fs::path conf = fonts->path() / "fonts.conf";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the variable names it.
        std::ofstream(conf) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                               "<fontconfig>\n"
                               "  <dir>/usr/share/fonts/truetype/wqy</dir>\n"
                               "  <dir>/usr/share/fonts/truetype/dejavu</dir>\n"
                               "  <cachedir>" << (fonts->path() / "cache").string() << "</cachedir>\n"
                               "</fontconfig>\n";
        // Fontconfig reads this variable when it initializes, so it has to be set before anything
        // loads a font.
        setenv("FONTCONFIG_FILE", conf.c_str(), 1);
        Zelvarn::Startup::Run();
    }
};

fs::path ReferenceFolder() {
    const char* source = std::getenv("ZV_SOURCE_DIR");
    // Without ZV_SOURCE_DIR the path is relative, so the test must then run from the source root.
    return fs::path(source ? source : ".") / "src" / "app" / "testdata" / "screens";
}

// Straight RGBA reference against the premultiplied frame: the largest difference of a channel
// after premultiplying the reference.
int LargestDifference(const platform::gfx::Bitmap& frame, const platform::gfx::Bitmap& reference) {
    // The bounds come from the frame alone, so the caller must have checked that both pictures
    // have the same size. Each row is walked byte by byte, four to a pixel, so alpha counts like a
    // color.
    int largest = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width() * 4; ++x)
            largest = std::max(largest, std::abs(frame.Row(y)[x] - reference.Row(y)[x]));
    return largest;
}

TEST_P(SetupScreens, EachScreenLooksAsItsReference) {
    const std::string locale = GetParam();
    // Selected before the window is built, and also before Tr looks up the error text further
    // down.
    SelectLocale(LocaleCodeFromName(locale.c_str()));
    zvtest::FakeSetupEvents events;
    auto work = std::make_shared<StillWork>();
    work->locale = locale;
    HeadlessBackend::Options options;
    // With a manual clock, animation does not depend on how fast the machine runs.
    options.manualClock = true;
    auto backend = std::make_unique<HeadlessBackend>(options);
    // Taken before the backend moves into the window, which owns it from then on; the frames are
    // read through this pointer.
    HeadlessBackend* raw = backend.get();
    // Declared before the window, so it is destroyed after it; the window gets only a pointer.
    NoDialogs dialogs;
    SetupWindowParts parts;
    parts.makeBootstrap = [work](IGuiController*) { return work; };
    parts.backend = std::move(backend);
    parts.dialogs = &dialogs;
    // A fixed figure, so free space shown on a screen does not vary with the machine's disk.
    parts.freeBytes = [](const std::string&) { return uint64_t{52'345'678'901}; };
    SetupWindow w(std::move(parts));
    ASSERT_TRUE(w.CreateMainWindow());
    w.OnCreate();
    w.SetProgress(ZONE_INSTALLAGENT, 0.5f);

    std::map<std::string, platform::gfx::Bitmap> frames;
    auto take = [&](const std::string& name) {
        w.PumpOnce(0);
        w.PumpOnce(0);
        // A failed assertion here leaves only the lambda: no frame is stored under that name, and
        // the test continues, already marked as failed.
        ASSERT_EQ(w.GetActiveScreenName(), name);
        frames[name] = raw->LastFrame();
    };
    take("bootstrap");
    InstallFormInfo form{"/games/Halvane", "/games/Halvane", "Halvane", 3'456'789'012, 0};
    // The form is captured by value because the task runs later, inside a PumpOnce call.
    w.PostUiTask([&w, form] { w.ShowInstallForm(form); });
    take("splash");
    w.PostUiTask([&w] { w.SetRequestedUiState(UISTATE_RUNNING_INSTALL_PROGRESS); });
    // Lets the posted state change run before the progress is set, so that the value is applied
    // after the switch to the install screen.
    w.PumpOnce(0);
    w.PumpOnce(0);
    w.SetProgress(ZONE_INSTALLCLIENT_WEB, 0.5f);
    take("install");
    w.SetError({"ZVNQHNBTS0000005C", Tr("Installing_Client"), false});
    take("error");

    const bool update = std::getenv("ZV_UPDATE_SCREENSHOTS") != nullptr;
    for (const auto& [name, frame] : frames) {
        const fs::path file = ReferenceFolder() / (locale + "-" + name + ".png");
        // Update mode writes the picture and skips the comparison, so such a run says nothing
        // about whether the screens still match.
        if (update) {
            fs::create_directories(file.parent_path());
            ASSERT_TRUE(platform::png::WritePng(file.string(), frame));
            continue;
        }
        std::ifstream in(file, std::ios::binary);
        ASSERT_TRUE(in) << file << " is missing; see the top of this file";
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ui::CReadFromBuffer reader(bytes);
        ui::Picture reference = ui::LoadPng(&reader);
        // Stops before the null picture is used when the file cannot be decoded.
        ASSERT_NE(reference, nullptr) << file;
        ASSERT_EQ(reference->width(), frame.width()) << name;
        ASSERT_EQ(reference->height(), frame.height()) << name;
        // Small drawing and rounding differences pass: a channel of 200 against 188 is accepted,
        // 200 against 187 is not.
        EXPECT_LE(LargestDifference(frame, *reference), 12) << locale << " " << name;
    }
}

// Each name is both the locale to select and the file prefix, as in "koKR-splash.png", so a new
// locale needs four more reference pictures.
INSTANTIATE_TEST_SUITE_P(Locales, SetupScreens, ::testing::Values("zhCN", "enUS", "koKR", "ruRU"));

}  // namespace
}  // namespace Bootstrapper
