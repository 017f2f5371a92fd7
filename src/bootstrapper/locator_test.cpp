/*
 * Checks how a Locator derives its folders, uid, locale, patch URL, disc state and agent version,
 * and which setter empties which remembered value. The fixture gives each of its tests a scratch
 * machine root, a fake program path and freshly set globals, because settings, conversion mode and
 * the crash report hook are shared by the whole process. Tests usually store settings first, build
 * a Locator, read a value so that it is remembered, then change an input and read again. The plain
 * tests at the end call the path and locale detection functions directly and need none of that
 * state.
 */
#include "bootstrapper/locator.h"

#include <gtest/gtest.h>

#include "bootstrapper/conversion_mode.h"
#include "bootstrapper/crash_report.h"
#include "bootstrapper/installed_locale.h"
#include "bootstrapper/settings.h"
#include "platform/resources/resource_names.h"
#include "platform/resources/resources.h"
#include "platform/system/system_info.h"
#include "support/machine_root_support.h"
#include "support/system_info_fake.h"
#include "support/temp_dir.h"

namespace Bootstrapper {
namespace {

// Points at the running fixture's list. The hook is a plain function pointer and can't carry a
// fixture reference, so it reaches the list through this global.
std::vector<std::pair<std::string, int32_t>>* g_crashConfigurations = nullptr;

// Stands in for the real crash report hook and keeps folder and build in call order. With no
// fixture active the pointer is null and the call is dropped.
void RecordCrashConfiguration(const std::string& folder, int32_t build) {
    if (g_crashConfigurations) g_crashConfigurations->emplace_back(folder, build);
}

// Members without the enclosing braces, so the same text can fill the top-level object or a nested
// game_map entry. It ends without a comma, which is why extra members have to begin with one.
constexpr char kRequired[] =
    R"("BaseSetupName": "Kelvorn China Setup", "ProductType": "Retail", "ProductUid": "KvCn",)"
    R"( "SetupProductCode": "KVSR", "ClientProductCode": "Hlv", "PatchServiceDomain": ".p.test")";

// Every change made here to process-wide state is undone in TearDown, so the order in which tests
// run doesn't matter to them.
class LocatorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitSettingsGlobals();
        SetConversionMode(false);
        // Set before the hook is installed, so that no recorded call finds a null pointer.
        g_crashConfigurations = &crashConfigurations_;
        previousConfigurer_ = SetCrashReportConfigurer(&RecordCrashConfiguration);
        run_ = dir_ / "run";
        std::filesystem::create_directories(run_);
        // Takes its path from run_, so run_ has to be filled first. A Locator built afterwards
        // reports this path as its own executable.
        system_ = std::make_unique<zvtest::FakeSystemInfo>((run_ / "Kelvorn China Setup.exe").string());
    }
    void TearDown() override {
        // The earlier hook goes back before the pointer is cleared. The list itself is a member
        // and outlives TearDown.
        SetCrashReportConfigurer(previousConfigurer_);
        g_crashConfigurations = nullptr;
        SetConversionMode(false);
        InitSettingsGlobals();
    }

    // Settings of a test edition; extra members follow the required ones.
    void UseSettings(const std::string& extra) {
        // The entry is stored before the globals are set up again; in the other order they would
        // still reflect the previous settings. The closing brace is added here, so extra must be
        // balanced in itself.
        platform::resources::SetEntry(platform::resources::kJsonType,
                                      platform::resources::kSettingsName,
                                      std::string("{") + kRequired + extra + "}");
        InitSettingsGlobals();
    }

    // Built from the scratch machine root, so the expected data folders differ from run to run and
    // can't be written as constants.
    std::string ProgramData() const { return (machine_.path() / "ProgramData").string(); }

    // Declared first and therefore destroyed last: the scratch root outlives the other members.
    zvtest::ScopedMachineRoot machine_;
    platform::resources::ScopedEntries entries_;
    zvtest::TempDir dir_;
    std::filesystem::path run_;
    std::unique_ptr<zvtest::FakeSystemInfo> system_;
    std::vector<std::pair<std::string, int32_t>> crashConfigurations_;
    CrashReportConfigurer previousConfigurer_ = nullptr;
};

// Uses a Locator with no setter called, so these are the purely derived values. The agent and
// setup folders both hang below the Halvane data folder.
TEST_F(LocatorTest, ConstructionFindsTheProgramAndTheDataFolder) {
    Locator locator;
    EXPECT_EQ(locator.GetExecutablePath(), (run_ / "Kelvorn China Setup.exe").string());
    EXPECT_EQ(locator.GetExecutableFolder(), run_.string());
    EXPECT_EQ(locator.GetInitialFolder(), run_.string());
    EXPECT_EQ(locator.GetHlvnDir(), ProgramData() + "/Halvane");
    EXPECT_EQ(locator.GetSetupDir(), ProgramData() + "/Halvane/Setup");
    EXPECT_EQ(locator.GetAgentDir(), ProgramData() + "/Halvane/Agent");
    EXPECT_EQ(locator.GetAgentExePath(), ProgramData() + "/Halvane/Agent/Agent.exe");
    EXPECT_STREQ(Locator::GetBuildString(), "1.11.6.2421");
    // Construction alone configures crash reporting, exactly once, with the agent folder. The
    // build is the last part of the build string: 1.11.6.2421 gives 2421.
    EXPECT_EQ(
        crashConfigurations_,
        (std::vector<std::pair<std::string, int32_t>>{{ProgramData() + "/Halvane/Agent", 2421}}));
    // Vectors compare element by element, so the order of the folders is checked as well as their
    // values.
    EXPECT_EQ(
        locator.GetPermissionCheckFolders(),
        (std::vector<std::pair<std::string, int32_t>>{
            {ProgramData() + "/Halvane", -1}, {ProgramData() + "/Zelvarn Entertainment", 2}}));
}

// An explicitly set folder is no longer derived from its parent, while one that was not set keeps
// following it.
TEST_F(LocatorTest, ExplicitFoldersWinOverDerivedOnes) {
    Locator locator;
    // Drops the entry made by construction, so the final comparison sees the setters' calls alone.
    crashConfigurations_.clear();
    locator.SetAgentDir("/opt/agent", true);
    // The setup folder has not been set yet and moves to /data/Setup. The agent folder was set one
    // line earlier and stays at /opt/agent.
    locator.SetHlvnDir("/data", true);
    EXPECT_EQ(locator.GetHlvnDir(), "/data");
    EXPECT_EQ(locator.GetSetupDir(), "/data/Setup");
    EXPECT_EQ(locator.GetAgentDir(), "/opt/agent");
    EXPECT_EQ(locator.GetAgentExePath(), "/opt/agent/Agent.exe");
    // With false as the second argument the call doesn't displace a folder that was set with true.
    locator.SetHlvnDir("/ignored", false);
    EXPECT_EQ(locator.GetHlvnDir(), "/data");
    // From here the setup folder is explicit too, so moving the data folder to /data2 leaves it at
    // /setup.
    locator.SetSetupDir("/setup", true);
    locator.SetHlvnDir("/data2", true);
    EXPECT_EQ(locator.GetSetupDir(), "/setup");
    EXPECT_EQ(locator.GetAgentDir(), "/opt/agent");
    // An explicit folder still gives way to a later explicit one, and the executable path follows
    // it.
    locator.SetAgentDir("/agent2", true);
    EXPECT_EQ(locator.GetAgentExePath(), "/agent2/Agent.exe");
    // Crash reporting follows every accepted change of the agent folder.
    EXPECT_EQ(crashConfigurations_, (std::vector<std::pair<std::string, int32_t>>{
                                        {"/opt/agent", 2421}, {"/agent2", 2421}}));
}

// The product folder is the setup folder plus the product uid in lower case: KvCn becomes kvcn.
TEST_F(LocatorTest, SetupFolderChangeEmptiesTheProductCaches) {
    Locator locator;
    // Both values are read before the change so that they are remembered. Without these reads the
    // later checks would pass even if SetSetupDir emptied nothing.
    EXPECT_EQ(locator.GetProductSetupFolder(), ProgramData() + "/Halvane/Setup/kvcn");
    EXPECT_EQ(locator.GetProductSetupExe(),
              ProgramData() + "/Halvane/Setup/kvcn/Kelvorn China Setup.exe");
    // Planted by hand; its return to -1 shows that the setter resets the remembered build together
    // with the paths.
    locator.installedSetupBuild = 2400;
    locator.SetSetupDir("/s", true);
    EXPECT_EQ(locator.installedSetupBuild, -1);
    EXPECT_EQ(locator.GetProductSetupFolder(), "/s/kvcn");
    EXPECT_EQ(locator.GetProductSetupExe(), "/s/kvcn/Kelvorn China Setup.exe");
}

// The game_map member in the settings is what changes the folder here: SetConversionMode is not
// called, and without the map the same setup folder gives /s/kvcn.
TEST_F(LocatorTest, ConversionModeUsesTheSharedSetupFolder) {
    UseSettings(R"(, "game_map": {"kvcn": {)" + std::string(kRequired) + "}}");
    Locator locator;
    locator.SetSetupDir("/s", true);
    EXPECT_EQ(locator.GetProductSetupFolder(), "/s/super.strapper");
}

// The patch host is a region taken from the locale plus the configured domain: zhCN gives cn and
// .p.test, hence cn.p.test. The second SetLocale must discard both the uid and the URL already
// read for the first.
TEST_F(LocatorTest, UidAndPatchUrlFollowTheLocale) {
    UseSettings(R"(, "HasLocaleSpecificUid": true)");
    Locator locator;
    locator.SetLocale("zhCN");
    EXPECT_EQ(locator.GetUid(), "kvcn_zhcn");
    EXPECT_EQ(locator.GetPatchUrl(), "http://cn.p.test:1119/patch");
    locator.SetLocale("deDE");
    EXPECT_EQ(locator.GetUid(), "kvcn_dede");
    EXPECT_EQ(locator.GetPatchUrl(), "http://eu.p.test:1119/patch");
    // An option's locale is kept as given.
    locator.SetLocale("enCN");
    EXPECT_EQ(locator.GetLocale(), "enCN");
    EXPECT_EQ(locator.GetUid(), "kvcn_encn");
}

// The same locale call as in the test above, but without HasLocaleSpecificUid, so no locale suffix
// is added.
TEST_F(LocatorTest, UidWithoutLocaleIsTheProductUidInLowerCase) {
    UseSettings("");
    Locator locator;
    locator.SetLocale("zhCN");
    EXPECT_EQ(locator.GetUid(), "kvcn");
}

// The process path decides the initial folder, and that folder feeds locale, uid, patch URL and
// tome path. A new process path must therefore empty all of them, unless the value was given
// explicitly.
TEST_F(LocatorTest, ProcessPathEmptiesWhatDependsOnIt) {
    UseSettings(R"(, "HasLocaleSpecificUid": true, "DefaultLocale": "frFR")");
    Locator locator;
    // These reads fill the remembered values from the settings default before Launcher.db exists,
    // so a stale answer would show up as frFR below.
    EXPECT_EQ(locator.GetLocale(), "frFR");
    EXPECT_EQ(locator.GetUid(), "kvcn_frfr");
    EXPECT_EQ(locator.GetPatchUrl(), "http://eu.p.test:1119/patch");
    zvtest::WriteFile(dir_ / "initial" / "Launcher.db", "koKR");
    zvtest::WriteFile(dir_ / "initial" / "Installer Tome 1.TVK", "t");
    locator.SetProcessPath((dir_ / "initial" / "Kelvorn.exe").string());
    EXPECT_EQ(locator.GetProcessName(), "Kelvorn.exe");
    EXPECT_EQ(locator.GetInitialFolder(), (dir_ / "initial").string());
    EXPECT_EQ(locator.GetLocale(), "koKR");
    EXPECT_EQ(locator.GetUid(), "kvcn_kokr");
    EXPECT_EQ(locator.GetPatchUrl(), "http://kr.p.test:1119/patch");
    EXPECT_EQ(locator.GetTomePath(), (dir_ / "initial" / "Installer Tome 1.TVK").string());
    // The folder named here is never created. An empty answer proves that the tome path found in
    // the previous folder was dropped.
    locator.SetProcessPath((dir_ / "other" / "Kelvorn.exe").string());
    EXPECT_EQ(locator.GetTomePath(), "");

    // An explicit locale and a given patch URL stay.
    locator.SetLocale("deDE");
    locator.SetPatchUrl("http://given/patch");
    locator.SetProcessPath((dir_ / "initial" / "Kelvorn.exe").string());
    EXPECT_EQ(locator.GetLocale(), "deDE");
    EXPECT_EQ(locator.GetPatchUrl(), "http://given/patch");
    // A given patch URL withstands a locale change as well, though a derived one would be rebuilt.
    locator.SetLocale("frFR");
    EXPECT_EQ(locator.GetPatchUrl(), "http://given/patch");
}

// A locale found by the lookup chain is looked up again after the game path changes; one set
// through SetLocale is not.
TEST_F(LocatorTest, GamePathEmptiesAChainLocaleOnly) {
    UseSettings(R"(, "DefaultLocale": "frFR", "DetermineLocaleType": "vyx")");
    Locator locator;
    EXPECT_EQ(locator.GetLocale(), "frFR");
    std::filesystem::create_directories(dir_ / "game" / "Data" / "ruRU");
    // Leaves out DefaultLocale this time, so ruRU can come from nothing but the Data folder of the
    // game. Without the emptying in SetGamePath the answer would remain frFR.
    UseSettings(R"(, "DetermineLocaleType": "vyx")");
    locator.SetGamePath((dir_ / "game").string());
    EXPECT_EQ(locator.GetLocale(), "ruRU");
    locator.SetLocale("itIT");
    locator.SetGamePath((dir_ / "elsewhere").string());
    EXPECT_EQ(locator.GetLocale(), "itIT");
}

// Setting the locale that the chain has already found is not treated as an explicit choice, so it
// does not pin the value. A different locale does.
TEST_F(LocatorTest, SameLocaleChangesNothing) {
    UseSettings(R"(, "DefaultLocale": "frFR")");
    Locator locator;
    EXPECT_EQ(locator.GetLocale(), "frFR");
    locator.SetLocale("frFR");
    EXPECT_FALSE(locator.IsLocaleExplicit());
    locator.SetLocale("deDE");
    EXPECT_TRUE(locator.IsLocaleExplicit());
}

// Each row supplies files and settings that compete, and the expected locale shows which source
// wins. Launcher.db in the game folder counts in conversion mode and is passed over outside it. A
// Launcher.db locale is normalised (enCN to zhCN, entw to zhTW), and the file must hold exactly
// four bytes: a trailing line feed makes it five and the settings default is used instead. With no
// source at all the result is enUS.
TEST_F(LocatorTest, LocaleChainInOrder) {
    struct Case {
        const char* what;
        bool conversion;
        std::vector<std::pair<std::string, std::string>> files;  // relative to dir_
        const char* settings;
        const char* locale;
    } cases[] = {
        {"game Launcher.db in conversion mode",
         true,
         {{"game/Launcher.db", "deDE"}, {"initial/Launcher.db", "koKR"}},
         R"(, "DefaultLocale": "frFR")",
         "deDE"},
        {"game Launcher.db outside conversion mode",
         false,
         {{"game/Launcher.db", "deDE"}, {"initial/Launcher.db", "koKR"}},
         R"(, "DefaultLocale": "frFR")",
         "koKR"},
        {"Launcher.db of another case",
         false,
         {{"initial/LAUNCHER.DB", "ruRU"}},
         R"(, "DefaultLocale": "frFR")",
         "ruRU"},
        {"normalised", false, {{"initial/Launcher.db", "enCN"}}, "", "zhCN"},
        {"normalised TW", false, {{"initial/Launcher.db", "entw"}}, "", "zhTW"},
        {"five bytes ignored",
         false,
         {{"initial/Launcher.db", "zhCN\n"}},
         R"(, "DefaultLocale": "frFR")",
         "frFR"},
        {"three bytes ignored",
         false,
         {{"initial/Launcher.db", "zhC"}},
         R"(, "DefaultLocale": "frFR")",
         "frFR"},
        {"settings default", false, {}, R"(, "DefaultLocale": "esMX")", "esMX"},
        {"installed game of the game path",
         false,
         {{"game/QCF/runonce.qcf", "SET locale \"ptBR\"\n"},
          {"initial/QCF/runonce.qcf", "SET locale \"itIT\"\n"}},
         R"(, "DetermineLocaleType": "vyx")",
         "ptBR"},
        {"default", false, {}, "", "enUS"},
    };
    for (const Case& c : cases) {
        // A new folder for each row keeps the files of one row from answering for the next.
        zvtest::TempDir scratch;
        for (const auto& [name, text] : c.files) zvtest::WriteFile(scratch / name, text);
        UseSettings(c.settings);
        // Set for every row, so the true of the first row doesn't carry over to the others.
        SetConversionMode(c.conversion);
        Locator locator;
        locator.SetProcessPath((scratch / "initial" / "Kelvorn.exe").string());
        // The label is part of the setup: a row gets a game path when its text contains "game".
        // Rewording a label can therefore change what the row tests.
        if (std::string(c.what).find("game") != std::string::npos)
            locator.SetGamePath((scratch / "game").string());
        EXPECT_EQ(locator.GetLocale(), c.locale) << c.what;
    }
}

// No game path is set, so the initial folder is searched for the installed game. The locale is the
// asset file's name without its extension.
TEST_F(LocatorTest, InstalledGameOfTheInitialFolder) {
    UseSettings(R"(, "DetermineLocaleType": "rz4")");
    zvtest::WriteFile(dir_ / "initial" / "Mods" / "Core.RZ4Mod" / "esES.RZ4Assets", "x");
    Locator locator;
    locator.SetProcessPath((dir_ / "initial" / "Kelvorn.exe").string());
    EXPECT_EQ(locator.GetLocale(), "esES");
}

// Kind 0 stands for no tome, 1 for a plain and 2 for an encrypted one. A disc marker gives kind 1
// without a tome path, even beside a tome file. A tome set by option replaces the search: when it
// is missing, the encrypted tome in the disc folder is not used instead, the install counts as a
// download, and the given path is still reported.
TEST_F(LocatorTest, DiscProbe) {
    struct Case {
        const char* what;
        std::vector<std::string> files;  // in the disc folder
        const char* tomeOption;          // relative to the disc folder, or null
        int32_t download;
        int32_t kind;
        bool marker;
        const char* tome;  // relative to the disc folder; "" for none
    } cases[] = {
        {"marker wins", {"disc.id", "Installer Tome 1.TVK"}, nullptr, 0, 1, true, ""},
        {"marker in another case", {"DISC.ID"}, nullptr, 0, 1, true, ""},
        {"encrypted first",
         {"Installer Tome 1.TVK", "Installer Tome 1.TVKE"},
         nullptr,
         0,
         2,
         false,
         "Installer Tome 1.TVKE"},
        {"plain tome", {"Installer Tome 1.TVK"}, nullptr, 0, 1, false, "Installer Tome 1.TVK"},
        {"tome of another case",
         {"installer tome 1.tvk"},
         nullptr,
         0,
         1,
         false,
         "installer tome 1.tvk"},
        {"nothing", {}, nullptr, 1, 0, false, ""},
        {"given encrypted tome",
         {"x/installer tome 1.tvke"},
         "x/installer tome 1.tvke",
         0,
         2,
         false,
         "x/installer tome 1.tvke"},
        {"given plain tome", {"x/mine.tvk"}, "x/mine.tvk", 0, 1, false, "x/mine.tvk"},
        {"given tome missing", {"Installer Tome 1.TVKE"}, "x/gone.tvk", 1, 1, false, "x/gone.tvk"},
    };
    for (const Case& c : cases) {
        zvtest::TempDir disc;
        for (const std::string& name : c.files) zvtest::WriteFile(disc / name, "x");
        Locator locator;
        locator.SetDiscFolder(disc.str());
        // Left out for rows with a null option, which makes the Locator search the disc folder
        // itself.
        if (c.tomeOption) locator.SetTomePath((disc / c.tomeOption).string());
        // The two queries are opposites: a disc install has download flag 0, a download has 1.
        EXPECT_EQ(locator.IsDiscInstall(), c.download == 0) << c.what;
        EXPECT_EQ(locator.GetDownloadInstallFlag(), c.download) << c.what;
        EXPECT_EQ(locator.GetTomeKind(), c.kind) << c.what;
        EXPECT_EQ(locator.HasDiscMarker(), c.marker) << c.what;
        // Tests the first character, so an empty string stands for no tome and isn't joined to the
        // disc folder, which would give the folder's own path.
        const std::string tome = *c.tome ? (disc / c.tome).string() : "";
        if (*c.tome || c.marker) {
            EXPECT_EQ(locator.GetTomePath(), tome) << c.what;
        }
    }
}

// The first query fixes the answer. The marker is written after it and changes nothing, although
// it lies in the very folder that was probed.
TEST_F(LocatorTest, DiscProbeRunsOnceInTheInitialFolderByDefault) {
    Locator locator;
    EXPECT_FALSE(locator.IsDiscInstall());
    EXPECT_EQ(locator.GetDiscFolder(), run_.string());
    zvtest::WriteFile(run_ / "disc.id", "");
    EXPECT_FALSE(locator.IsDiscInstall());
    EXPECT_EQ(locator.GetTomeKind(), kTomeNone);
}

// Spaces around the equals sign are dropped, keys are matched with regard to case, and a value
// runs up to the line feed, so a carriage return stays in it: "7\r". In the third row the
// expansion line gives the version although majorinstallver is there too.
TEST_F(LocatorTest, MajorInstallVersionFromSetupDb) {
    struct Case {
        const char* text;
        const char* version;
    } cases[] = {
        {"[setup]\nmajorinstallver = 7\n", "7"},
        {"majorinstallver=7\r\nother=1\r\n", "7\r"},
        {"expansion=3\nmajorinstallver=9\n", "3"},
        {"MajorInstallVer=7\n", ""},
        {"nothing here", ""},
    };
    for (const Case& c : cases) {
        zvtest::TempDir disc;
        zvtest::WriteFile(disc / "Setup.db", c.text);
        Locator locator;
        locator.SetDiscFolder(disc.str());
        EXPECT_EQ(locator.ReadMajorInstallVersion(), c.version) << c.text;
    }
    // No disc folder is set and the initial folder has no Setup.db, which gives an empty version.
    Locator noDisc;
    EXPECT_EQ(noDisc.ReadMajorInstallVersion(), "");

    zvtest::TempDir disc;
    zvtest::WriteFile(disc / "Setup.db", "expansion=4");
    Locator locator;
    locator.SetDiscFolder(disc.str());
    EXPECT_EQ(locator.ReadMajorInstallVersion(), "4");
    zvtest::WriteFile(disc / "Setup.db", "expansion=5");
    EXPECT_EQ(locator.ReadMajorInstallVersion(), "4");  // kept
    // Setting a tome path empties the remembered version, so the file is read again and its new
    // value 5 appears.
    locator.SetTomePath("/t");
    EXPECT_EQ(locator.ReadMajorInstallVersion(), "5");
}

// Separates two kinds of failure: -1 when the agent folder has no Agent.exe of its own, even if a
// numbered build exists, and 0 when it has one but no numbered build beside it.
TEST_F(LocatorTest, InstalledAgentVersion) {
    Locator locator;
    locator.SetAgentDir((dir_ / "agent").string(), true);
    zvtest::WriteFile(dir_ / "agent" / "Agent.100" / "Agent.exe", "x");
    EXPECT_EQ(locator.GetInstalledAgentVersion(1), -1);  // no Agent.exe in the folder itself
    zvtest::WriteFile(dir_ / "agent" / "Agent.exe", "x");
    zvtest::WriteFile(dir_ / "agent" / "Agent.beta.200" / "Agent.exe", "x");
    // The argument is a channel mask. With 1 the beta build 200 is passed over, though its number
    // is higher.
    EXPECT_EQ(locator.GetInstalledAgentVersion(1), 100);
    EXPECT_EQ(locator.GetInstalledAgentVersion(2), 200);
    EXPECT_EQ(locator.GetInstalledAgentVersion(4), 200);  // none on PTR: every channel
    // The answer is not remembered: deleting the folders shows in the very next call.
    std::filesystem::remove_all(dir_ / "agent" / "Agent.100");
    std::filesystem::remove_all(dir_ / "agent" / "Agent.beta.200");
    EXPECT_EQ(locator.GetInstalledAgentVersion(1), 0);
}

// The name comes first and the folder second. Exactly one separator is placed between them, in the
// folder's own style, so "a/b" below a drive folder turns into backslashes. An empty folder gives
// an empty path.
TEST(JoinPathTest, SeparatorsAndLimits) {
    EXPECT_EQ(JoinPath("Setup", "/data"), "/data/Setup");
    EXPECT_EQ(JoinPath("Setup", "/data/"), "/data/Setup");
    EXPECT_EQ(JoinPath("//Setup", "/data"), "/data/Setup");
    EXPECT_EQ(JoinPath("a/b", "C:\\data"), "C:\\data\\a\\b");
    EXPECT_EQ(JoinPath("x", ""), "");
    // The folder has 251 characters. A separator and 8 more make 260, which is accepted; with 9
    // the result would be 261 and is given up as empty instead of being cut.
    const std::string folder = "/" + std::string(250, 'f');
    EXPECT_EQ(JoinPath("12345678", folder).size(), 260u);
    EXPECT_EQ(JoinPath("123456789", folder), "");
}

// Answers the offset of the last match, ignoring case. In the first path "/x" takes 2 characters,
// "/Apps/Halvane" 13 and "/y" 2, so the second marker begins at 17. Backslash paths and a
// shortened name give no value.
TEST(AppsLayoutMarker, LastForwardSlashMarker) {
    EXPECT_EQ(FindAppsLayoutMarker("/x/Apps/Halvane/y/apps/halvane/z"), 17u);
    EXPECT_EQ(FindAppsLayoutMarker("/Apps/Halvane"), 0u);
    EXPECT_FALSE(FindAppsLayoutMarker("C:\\Apps\\Halvane\\x"));
    EXPECT_FALSE(FindAppsLayoutMarker("/Apps/Halvan"));
}

// Run-once files are tried by rank, not by name order, then other config files, then the folders
// below Data. The value must match the list's spelling in a file, while a folder name may differ
// in case and is answered in the list's spelling. The row with a zero byte passes an explicit
// length, because a string built from the literal alone would end at that byte.
TEST(InstalledLocale, VyxRunOnceOrderConfigFilesAndDataFolders) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> folders;
        const char* locale;  // "" for none
    } cases[] = {
        {"e3 before plain",
         {{"QCF/runonce.qcf", "SET locale \"deDE\""},
          {"QCF/runonce-e3.qcf", "SET locale \"frFR\""}},
         {},
         "frFR"},
        {"launcher before installer",
         {{"QCF/RunOnce-Installer.qcf", "SET locale \"deDE\""},
          {"QCF/RunOnce-Launcher.qcf", "SET locale \"koKR\""}},
         {},
         "koKR"},
        {"unranked after ranked",
         {{"QCF/RunOnceZ.qcf", "SET locale \"deDE\""}, {"QCF/runonce.qcf", "SET locale \"esES\""}},
         {},
         "esES"},
        {"first match in the file",
         {{"QCF/runonce.qcf", "SET   locale\t\"enUS\"\nSET locale \"deDE\""}},
         {},
         "enUS"},
        {"lower-case value does not match", {{"QCF/runonce.qcf", "SET locale \"enus\""}}, {}, ""},
        {"value outside the list", {{"QCF/runonce.qcf", "SET locale \"jaJP\""}}, {}, ""},
        {"config files after run-once",
         {{"QCF/Config.qcf", "SET locale \"itIT\""}, {"QCF/runonce.qcf", "nothing"}},
         {},
         "itIT"},
        {"text past a zero byte is not read",
         {{"QCF/runonce.qcf", std::string("x\0SET locale \"deDE\"", 20)}},
         {},
         ""},
        {"data folders in list order", {}, {"Data/ruRU", "Data/enGB"}, "enGB"},
        {"data entry must be a folder", {{"Data/deDE", "file"}}, {}, ""},
        {"list spelling answered", {}, {"data/ENCN"}, "enCN"},
    };
    for (const Case& c : cases) {
        zvtest::TempDir game;
        for (const auto& [name, text] : c.files) zvtest::WriteFile(game / name, text);
        for (const std::string& folder : c.folders)
            std::filesystem::create_directories(game / folder);
        const auto locale = DetectVyxLocale(game.str());
        // A missing locale is turned into "", the table's notation for none.
        EXPECT_EQ(locale.value_or(""), c.locale) << c.what;
    }
}

// The two games have different lists: enCN is known to vyx but not to rz4. Both matchers ignore
// case and return the list's spelling.
TEST(InstalledLocale, ListsAndRanks) {
    EXPECT_EQ(MatchRz4Locale("ENSG"), "enSG");
    EXPECT_FALSE(MatchRz4Locale("enCN"));
    EXPECT_EQ(MatchVyxLocale("encn"), "enCN");
    EXPECT_FALSE(MatchVyxLocale("plPL"));
    // A lower rank is tried earlier. Names without a place of their own, such as runonce-x.qcf,
    // get 5 and come after the plain runonce.qcf at 4.
    EXPECT_EQ(RunOncePriority("RUNONCE-E3.QCF"), 0);
    EXPECT_EQ(RunOncePriority("runonce.qcf"), 4);
    EXPECT_EQ(RunOncePriority("runonce-x.qcf"), 5);
}

// koKR is answered although ruRU was written first, so the list decides and not the order of the
// files. The enGB entry is a folder, not an asset file.
TEST(InstalledLocale, Rz4AssetsInListOrder) {
    zvtest::TempDir game;
    zvtest::WriteFile(game / "Mods" / "Core.RZ4Mod" / "ruRU.RZ4Assets", "x");
    zvtest::WriteFile(game / "Mods" / "Core.RZ4Mod" / "koKR.RZ4Assets", "x");
    std::filesystem::create_directories(game / "Mods" / "Core.RZ4Mod" / "enGB.RZ4Assets");
    EXPECT_EQ(DetectRz4LocaleAssets(game.str()).value_or(""), "koKR");
    zvtest::TempDir none;
    EXPECT_FALSE(DetectRz4LocaleAssets(none.str()));
}

}  // namespace
}  // namespace Bootstrapper
