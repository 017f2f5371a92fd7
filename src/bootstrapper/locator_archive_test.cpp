/*
 * Checks the search for the setup archive and what is read from it, against real archives built in
 * a temporary folder. A fake system info decides where the running executable appears to be, so it
 * has to be in place before a Locator is constructed. The archives carry different texts in
 * "Launcher.db", and reading that text back shows which candidate was opened. The remaining tests
 * look at the locale order, the launcher payload and the "rz4" locale detection.
 */
#include <gtest/gtest.h>

#include "bootstrapper/installed_locale.h"
#include "bootstrapper/locator.h"
#include "bootstrapper/settings.h"
#include "platform/resources/resource_names.h"
#include "platform/resources/resources.h"
#include "platform/system/system_info.h"
#include "support/log_capture_support.h"
#include "support/machine_root_support.h"
#include "support/system_info_fake.h"
#include "support/temp_dir.h"
#include "support/tvk_builder_support.h"
#include "trovik/trovik_globals.h"

namespace Bootstrapper {
namespace {

// The level OpenSetupArchive logs its successes at.
constexpr int kInfo = 2;

// An archive whose "Launcher.db" tells which one it is.
std::string Archive(const std::string& mark, const std::string& prefix = "") {
    zvtest::TvkOptions options;
    options.prefix = prefix;
    zvtest::TvkBuilder builder(options);
    builder.AddPlain("Launcher.db", mark);
    return builder.Build();
}

// The setup archive shares the tome with another member, so it has to be found by name.
std::string Tome(const std::string& setupArchive) {
    zvtest::TvkBuilder builder;
    builder.AddPlain("SetupWin.tvk", setupArchive);
    builder.AddPlain("Other.txt", "x");
    return builder.Build();
}

// Sets up two folders: run_ for the running executable and initial_ for the one named by
// SetProcessPath.
class LocatorArchiveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitSettingsGlobals();
        run_ = dir_ / "run";
        initial_ = dir_ / "initial";
        std::filesystem::create_directories(run_);
        std::filesystem::create_directories(initial_);
    }
    // The settings outlive a test, so they are initialised again for the next one.
    void TearDown() override { InitSettingsGlobals(); }

    void RunFrom(const std::string& name) {
        // Destroys the old fake before the new one is built. Plain assignment would do it the
        // other way round, and the old destructor would run last.
        system_.reset();
        system_ = std::make_unique<zvtest::FakeSystemInfo>((run_ / name).string());
    }

    zvtest::ScopedMachineRoot machine_;
    platform::resources::ScopedEntries entries_;
    zvtest::TempDir dir_;
    std::filesystem::path run_, initial_;
    std::unique_ptr<zvtest::FakeSystemInfo> system_;
};

TEST_F(LocatorArchiveTest, ConstructionSwitchesArchiveRepairOff) {
    // Starts from 0, so the 1 below can only come from the constructor.
    Zelvarn::Trovik::GetTrovikSettings().repairDisabled = 0;
    RunFrom("Kelvorn China Setup.exe");
    Locator locator;
    EXPECT_EQ(Zelvarn::Trovik::GetTrovikSettings().repairDisabled, 1);
}

// Cases put archives in lower-ranking places as well, so a changed order shows up as a different
// mark. The tome case, for example, has another archive in run/, which would give "run1".
TEST_F(LocatorArchiveTest, SearchOrder) {
    const std::string stub(1024, 'E');  // an executable in front of the archive
    struct Case {
        const char* what;
        bool processPath;
        std::vector<std::pair<std::filesystem::path, std::string>> files;
        const char* opened;  // the archive's mark, "" for none
        const char* logLine;
    } cases[] = {
        {"loose next to the initial executable",
         true,
         {{"initial/SetupWin.tvk", Archive("lse1")},
          {"initial/Kelvorn.exe", Archive("exe1", stub)},
          {"initial/Installer Tome 1.TVK", Tome(Archive("tome"))},
          {"run/SetupWin.tvk", Archive("run1")}},
         "lse1",
         "opened at initial/SetupWin.tvk"},
        {"loose of another case",
         true,
         {{"initial/setupwin.TVK", Archive("lse2")}},
         "lse2",
         "opened at initial/setupwin.TVK"},
        {"inside the initial executable",
         true,
         {{"initial/Kelvorn.exe", Archive("exe1", stub)},
          {"initial/Installer Tome 1.TVK", Tome(Archive("tome"))}},
         "exe1",
         "opened at initial/Kelvorn.exe"},
        {"inside the tome",
         true,
         {{"initial/Kelvorn.exe", stub},
          {"initial/Installer Tome 1.TVK", Tome(Archive("tome"))},
          {"run/SetupWin.tvk", Archive("run1")}},
         "tome",
         "opened from within initial/Installer Tome 1.TVK"},
        {"next to the running executable",
         true,
         {{"initial/Kelvorn.exe", stub},
          {"run/SetupWin.tvk", Archive("run1")},
          {"run/Kelvorn China Setup.exe", Archive("run2", stub)}},
         "run1",
         "opened at run/SetupWin.tvk"},
        {"inside the running executable",
         true,
         {{"initial/Kelvorn.exe", stub}, {"run/Kelvorn China Setup.exe", Archive("run2", stub)}},
         "run2",
         "opened at run/Kelvorn China Setup.exe"},
        {"no initial executable: the running one's folder",
         false,
         {{"initial/SetupWin.tvk", Archive("lse1")}, {"run/SetupWin.tvk", Archive("run1")}},
         "run1",
         "opened at run/SetupWin.tvk"},
        {"nothing",
         true,
         {{"initial/Kelvorn.exe", stub}, {"run/Kelvorn China Setup.exe", stub}},
         "",
         nullptr},
    };
    for (const Case& c : cases) {
        // Leftovers of the previous case would be found as candidates.
        std::filesystem::remove_all(run_);
        std::filesystem::remove_all(initial_);
        std::filesystem::create_directories(run_);
        std::filesystem::create_directories(initial_);
        for (const auto& [name, bytes] : c.files) zvtest::WriteFile(dir_ / name, bytes);
        RunFrom("Kelvorn China Setup.exe");
        // Capturing starts before the Locator exists, so its messages cannot be missed.
        zvtest::ScopedLogCapture log;
        Locator locator;
        if (c.processPath) locator.SetProcessPath((initial_ / "Kelvorn.exe").string());
        const ArchiveHandle archive = locator.OpenSetupArchive();
        // Handle 0 reads as an empty text, which is the mark of the case without an archive.
        EXPECT_EQ(Locator::ReadLauncherDbFromArchive(archive), c.opened) << c.what;
        EXPECT_EQ(archive != 0, *c.opened != '\0') << c.what;
        if (c.logLine) {
            const std::string line = std::string("Setup archive (SetupWin.tvk) ") + c.logLine;
            // The temporary folder is known only at run time, so it is inserted in front of the
            // relative path. For "opened at" the 4 characters of " at " start at 35 and the path
            // at 39; for "opened from within" the 8 characters of " within " start at 40 and the
            // path at 48.
            const std::string where = dir_.str() + "/";
            std::string expected = line;
            const size_t at = expected.find(" at ") != std::string::npos
                                  ? expected.find(" at ") + 4
                                  : expected.find(" within ") + 8;
            expected.insert(at, where);
            EXPECT_EQ(log.Messages(kInfo), std::vector<std::string>{expected}) << c.what;
        } else {
            EXPECT_TRUE(log.Messages(kInfo).empty()) << c.what;
        }
    }
}

TEST_F(LocatorArchiveTest, OpenArchiveIsKeptUntilTheInitialExecutableChanges) {
    zvtest::WriteFile(initial_ / "SetupWin.tvk", Archive("lse1"));
    zvtest::WriteFile(run_ / "SetupWin.tvk", Archive("run1"));
    RunFrom("Kelvorn China Setup.exe");
    Locator locator;
    locator.SetProcessPath((initial_ / "Kelvorn.exe").string());
    const ArchiveHandle first = locator.OpenSetupArchive();
    ASSERT_NE(first, 0u);
    EXPECT_EQ(locator.OpenSetupArchive(), first);
    EXPECT_EQ(locator.GetSetupArchivePath(), (initial_ / "SetupWin.tvk").string());
    // Nothing exists in the new folder, so the next search falls through to run/. The old path
    // must be gone at once, even before that search.
    locator.SetProcessPath((dir_ / "elsewhere" / "Kelvorn.exe").string());
    EXPECT_EQ(locator.GetSetupArchivePath(), "");
    EXPECT_EQ(Locator::ReadLauncherDbFromArchive(locator.OpenSetupArchive()), "run1");
}

TEST_F(LocatorArchiveTest, LocaleFromTheArchiveAfterTheLooseFile) {
    // A default unlike the other locales makes the last case recognisable, where the archive's
    // file is empty.
    platform::resources::SetEntry(
        platform::resources::kJsonType, platform::resources::kSettingsName,
        R"({"BaseSetupName": "B", "ProductType": "R", "ProductUid": "u", "SetupProductCode": "S",)"
        R"( "ClientProductCode": "C", "DefaultLocale": "frFR"})");
    // Five bytes disqualify the loose "koKR" with its newline, so "deDE" from the archive is
    // taken. "enCN" with junk is cut at the zero and then normalised to "zhCN"; its length of 9 is
    // given because a string built from the literal alone would stop at that zero.
    struct Case {
        const char* loose;  // null: none
        std::string archived;
        const char* locale;
    } cases[] = {
        {"koKR", "deDE", "koKR"},
        {"koKR\n", "deDE", "deDE"},
        {nullptr, "zhCN\n", "zhCN\n"},  // the archive's copy has no length check
        {nullptr, std::string("enCN\0junk", 9), "zhCN"},
        {nullptr, "", "frFR"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(initial_);
        if (c.loose) zvtest::WriteFile(initial_ / "Launcher.db", c.loose);
        zvtest::WriteFile(initial_ / "SetupWin.tvk", Archive(c.archived));
        RunFrom("Kelvorn China Setup.exe");
        InitSettingsGlobals();
        Locator locator;
        locator.SetProcessPath((initial_ / "Kelvorn.exe").string());
        EXPECT_EQ(locator.GetLocale(), c.locale) << (c.loose ? c.loose : "(none)");
    }
}

// "Halvane2" shares the first letters with the payload folder and must still not count.
TEST_F(LocatorArchiveTest, LauncherPayload) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
        bool payload;
    } cases[] = {
        {"a file", {"Halvane\\Launcher.exe", "Other.txt"}, true},
        {"a folder", {"Halvane\\bin\\Launcher.exe"}, true},
        {"another case", {"halvane\\x.dll"}, true},
        {"nothing below", {"Halvane2\\x", "Launcher.db"}, false},
    };
    for (const Case& c : cases) {
        zvtest::TvkBuilder builder;
        for (const std::string& name : c.names) builder.AddPlain(name, "x");
        // The Locator of the previous round is destroyed by now and has closed the archive, so the
        // file can be replaced.
        zvtest::WriteFile(run_ / "SetupWin.tvk", builder.Build());
        RunFrom("Kelvorn China Setup.exe");
        Locator locator;
        EXPECT_EQ(locator.SetupArchiveHasLauncherPayload(), c.payload) << c.what;
    }
    std::filesystem::remove(run_ / "SetupWin.tvk");
    RunFrom("Kelvorn China Setup.exe");
    Locator none;
    EXPECT_FALSE(none.SetupArchiveHasLauncherPayload());
}

TEST_F(LocatorArchiveTest, Rz4ProductLocale) {
    // The literals are split after the mark because a hex escape would take a following "d" and
    // "e" as further digits. The lengths count the zero bytes: the mark and four letters make 10,
    // and the case of 7 ends in half a letter, leaves "de" and matches nothing.
    struct Case {
        std::string text;
        const char* locale;  // "" for none
    } cases[] = {
        {"deDE", "deDE"},
        {"dede", "deDE"},
        {"deDE and more", "deDE"},
        {std::string("\xFF\xFE"
                     "d\0e\0D\0E\0",
                     10),
         "deDE"},
        {std::string("\xFF\xFE"
                     "k\0o\0K\0R\0x\0y\0",
                     14),
         "koKR"},
        {std::string("\xFF\xFE", 2), ""},
        {std::string("\xFF\xFE"
                     "d\0e\0D",
                     7),
         ""},
        {"de", ""},
        {"jaJP", ""},
        {"enCN", ""},  // not in the "rz4" list
    };
    for (const Case& c : cases) {
        zvtest::TempDir game;
        zvtest::TvkBuilder builder;
        builder.AddPlain("ProductLocale.txt", c.text);
        zvtest::WriteFile(game / "Mods" / "Core.RZ4Mod" / "Base.RZ4Data", builder.Build());
        EXPECT_EQ(DetectRz4Locale(game.str()).value_or(""), c.locale) << c.text;
    }
    zvtest::TempDir empty;
    EXPECT_FALSE(DetectRz4Locale(empty.str()));
    zvtest::TempDir broken;
    // A file that is no archive must end in no locale, like a missing one.
    zvtest::WriteFile(broken / "Mods" / "Core.RZ4Mod" / "Base.RZ4Data", "not an archive");
    EXPECT_FALSE(DetectRz4Locale(broken.str()));
}

TEST_F(LocatorArchiveTest, Rz4DetectorFallsBackToTheAssets) {
    platform::resources::SetEntry(
        platform::resources::kJsonType, platform::resources::kSettingsName,
        R"({"BaseSetupName": "B", "ProductType": "R", "ProductUid": "u", "SetupProductCode": "S",)"
        R"( "ClientProductCode": "C", "DetermineLocaleType": "rz4"})");
    zvtest::TempDir game;
    zvtest::TvkBuilder builder;
    // "jaJP" is not in the "rz4" list, so the archive gives no answer and the locale comes from
    // the name of the assets file.
    builder.AddPlain("ProductLocale.txt", "jaJP");
    zvtest::WriteFile(game / "Mods" / "Core.RZ4Mod" / "Base.RZ4Data", builder.Build());
    zvtest::WriteFile(game / "Mods" / "Core.RZ4Mod" / "itIT.RZ4Assets", "x");
    EXPECT_EQ(DetectInstalledLocale(game.str()).value_or(""), "itIT");
}

}  // namespace
}  // namespace Bootstrapper
