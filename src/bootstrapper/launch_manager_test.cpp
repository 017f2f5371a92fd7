/*
 * Checks how the launch manager turns argument text into option maps, fields, Locator values and a
 * mode, and checks the option-text helpers by themselves. Most tests work on a manager whose
 * executable path is faked inside a temporary folder, because the option file and the process-name
 * check depend on that path. Some fill the option map and call ApplyOptions directly; others go
 * through InitializeFrom, which also merges the option file and decides the mode. A few start
 * child processes, to see respawn arguments arrive intact or to see the crash thread end the
 * process.
 */
#include "bootstrapper/launch_manager.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "bootstrapper/settings.h"
#include "core/process/launch_process.h"
#include "platform/system/system_info.h"
#include "support/argv_echo_support.h"
#include "support/machine_root_support.h"
#include "support/process_fake.h"
#include "support/system_info_fake.h"
#include "support/temp_dir.h"

namespace Bootstrapper {
namespace {

// Gives each test its own machine root, temporary folder and faked executable path. A test calls
// Make before it uses exePath_, which is empty until then.
class LaunchManagerTest : public ::testing::Test {
  protected:
    // The settings are global and the --game option changes them, so they are reset on both sides
    // of a test to keep one test's game key out of the next.
    void SetUp() override { InitSettingsGlobals(); }
    void TearDown() override { InitSettingsGlobals(); }

    // A manager whose running executable is the given file of the temporary folder.
    std::unique_ptr<LaunchManager> Make(const std::string& exeName = "Kelvorn China Setup.exe") {
        exePath_ = (dir_ / exeName).string();
        // Assignment alone would construct the new fake while the old one still lives, and the old
        // one's destructor would then run last.
        system_.reset();  // put the real one back before the next goes in
        system_ = std::make_unique<zvtest::FakeSystemInfo>(exePath_);
        return std::make_unique<LaunchManager>(std::make_shared<Locator>());
    }

    // Puts a program name in front, since ParseArgs does not treat the first entry as an option.
    // The vector is taken by value, so the insertion leaves the caller's table row unchanged.
    static OptionMap Parse(LaunchManager& manager, std::vector<const char*> argv) {
        OptionMap map;
        argv.insert(argv.begin(), "prog");
        manager.ParseArgs(map, static_cast<int>(argv.size()), argv.data());
        return map;
    }

    // Members are destroyed in reverse order: the faked system information goes first, then the
    // temporary folder its path points into, and the machine root last.
    zvtest::ScopedMachineRoot machine_;
    zvtest::TempDir dir_;
    std::string exePath_;
    std::unique_ptr<zvtest::FakeSystemInfo> system_;
};

// The rows fix the parsing rules: the first '=' splits name from value, blanks and quotes are
// trimmed from both parts, and a repeated name keeps its last value. Names that differ in case
// stay separate keys here; case is ignored only when a name is looked up in the option table. In
// the packed row "--elevated --session=a--b", the cut at the inner "--" leaves session as "a" and
// makes "--b" an option of its own.
TEST_F(LaunchManagerTest, ParseArgsGivesExactMaps) {
    auto manager = Make();
    struct Case {
        std::vector<const char*> argv;
        OptionMap map;
    } cases[] = {
        {{"--mode=setup", "--session=123", "--spawned"},
         {{"--mode", "setup"}, {"--session", "123"}, {"--spawned", ""}}},
        {{"--locale=deDE", "--locale=frFR"}, {{"--locale", "frFR"}}},
        {{"--mode=\"setup\"", " \"--agentdir\"\t= \" /a b \" "},
         {{"--mode", "setup"}, {"--agentdir", "/a b"}}},
        {{"--mfilurl=http://h/m?a=b"}, {{"--mfilurl", "http://h/m?a=b"}}},
        {{"foo=bar", "baz"}, {{"foo", "bar"}, {"baz", ""}}},
        {{"--locale="}, {{"--locale", ""}}},
        {{"--LOCALE=deDE", "--locale=frFR"}, {{"--LOCALE", "deDE"}, {"--locale", "frFR"}}},
        {{""}, {{"", ""}}},
        // One packed argument is split at each "--"; a value holding "--" is cut there.
        {{"--elevated --spawned --locale=enUS"},
         {{"--elevated", ""}, {"--spawned", ""}, {"--locale", "enUS"}}},
        {{"--elevated --session=a--b"}, {{"--elevated", ""}, {"--session", "a"}, {"--b", ""}}},
        {{"--elevated --locale=deDE --locale=koKR"}, {{"--elevated", ""}, {"--locale", "koKR"}}},
        // Only a single argument is packed.
        {{"--elevated --spawned", "--x"}, {{"--elevated --spawned", ""}, {"--x", ""}}},
        {{"--elevated"}, {{"--elevated", ""}}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        // The row without arguments has no first entry to print, hence the check.
        EXPECT_EQ(Parse(*manager, c.argv), c.map) << (c.argv.empty() ? "" : c.argv[0]);
    }
}

// Applies many options at once and reads back each place they land. Sharing one map also shows
// that options do not disturb each other, for example that --hlvndir leaves an explicit --agentdir
// alone.
TEST_F(LaunchManagerTest, ApplyOptionsSetsFieldsAndTheLocator) {
    auto manager = Make();
    manager->options = {
        {"--agentdir", "/opt/agent"},
        {"--hlvndir", "/opt/data"},
        {"--clientdir", "/c"},
        {"--patchurl", "http://p/patch"},
        {"--elevated", ""},
        {"--error", "12abc"},
        {"--mfilurl", "http://m"},
        {"--latestversion", "2500"},
        {"--fixpermissions", ""},
        {"--forceupdate", ""},
        {"--transport", "3"},
        {"--LOCALE", "deDE"},
        {"--session", "s1"},
        {"--metadata", "bWV0YQ=="},
        {"--producttype", "BETA"},
        {"--mode", "Launcher"},
        {"--gamepath", "/games/kv"},
        {"--tomepath", "/d/t.TVK"},
        {"--mediadir", "/media"},
        {"foo", "bar"},
        {"bare", ""},
    };
    manager->ApplyOptions();
    EXPECT_TRUE(manager->elevated);
    EXPECT_FALSE(manager->spawned);
    EXPECT_TRUE(manager->fixPermissions);
    EXPECT_TRUE(manager->forceUpdate);
    // Parsing stops at the first character that is not a digit, so "12abc" counts as 12.
    EXPECT_EQ(manager->errorCode, 12);
    EXPECT_EQ(manager->agentErrorCode, 0);
    EXPECT_EQ(manager->setupManifestUrl, "http://m");
    EXPECT_EQ(manager->latestSetupBuild, 2500);
    EXPECT_EQ(manager->transport, 3);
    EXPECT_EQ(manager->session, "s1");
    EXPECT_EQ(manager->metadata, "bWV0YQ==");
    EXPECT_EQ(manager->clientFolder, "/c");
    EXPECT_EQ(manager->channelOverride, kChannelOverrideBeta);
    EXPECT_TRUE(manager->channelGiven);
    // Launcher mode is 0, the same as the field's initial value, so modeGiven is what proves that
    // "Launcher" was recognized.
    EXPECT_EQ(manager->setupMode, 0);
    EXPECT_TRUE(manager->modeGiven);
    EXPECT_TRUE(manager->gamePathGiven);
    EXPECT_FALSE(manager->gameGiven);
    // Only the two names without a table entry are passed through, with their text unchanged and
    // no dashes added.
    EXPECT_EQ(manager->passThrough, (OptionMap{{"bare", ""}, {"foo", "bar"}}));
    EXPECT_EQ(manager->GetPassThroughArguments(), (ArgumentList{"bare", "foo=bar"}));

    const Locator& locator = *manager->locator;
    EXPECT_EQ(locator.GetAgentDir(), "/opt/agent");  // explicit, not the data folder's
    EXPECT_EQ(locator.GetAgentExePath(), "/opt/agent/Agent.exe");
    EXPECT_EQ(locator.GetHlvnDir(), "/opt/data");
    // No --setupdir is given, so the setup folder follows from the data folder.
    EXPECT_EQ(locator.GetSetupDir(), "/opt/data/Setup");
    EXPECT_EQ(manager->locator->GetPatchUrl(), "http://p/patch");
    EXPECT_EQ(manager->locator->GetLocale(), "deDE");
    EXPECT_TRUE(locator.IsLocaleExplicit());
    EXPECT_EQ(locator.GetGamePath(), "/games/kv");
    EXPECT_EQ(manager->locator->GetTomePath(), "/d/t.TVK");
    EXPECT_EQ(locator.GetDiscFolder(), "/media");
}

// Folders given relative to the working folder become absolute, in the options a respawn
// passes on too; the folders joined to them then use one separator.
TEST_F(LaunchManagerTest, RelativeFoldersAreTakenFromTheWorkingFolder) {
    const std::string cwd = std::filesystem::current_path().string();
    auto manager = Make();
    manager->options = {
        {"--hlvndir", "data"},      {"--agentdir", "../agent"}, {"--clientdir", "/c"},
        {"--gamepath", "games/kv"}, {"--patchurl", "http://p"},
    };
    manager->ApplyOptions();
    EXPECT_EQ(manager->locator->GetHlvnDir(), cwd + "/data");
    EXPECT_EQ(manager->locator->GetSetupDir(), cwd + "/data/Setup");
    // The relative part is joined as it stands: ".." stays in the path and is not resolved.
    EXPECT_EQ(manager->locator->GetAgentExePath(), cwd + "/../agent/Agent.exe");
    EXPECT_EQ(manager->clientFolder, "/c");
    EXPECT_EQ(manager->options.at("--hlvndir"), cwd + "/data");
    // Not a folder of this machine: the launcher's game path goes on as given.
    EXPECT_EQ(manager->options.at("--gamepath"), "games/kv");
}

// Each row applies a single option to a fresh manager, so the other columns show the defaults.
// Some options set more than their own field: --agenterror=2602 also sets errorCode to 1000,
// --crashdelay=5 sets it to 1, and --processpath marks the copy as spawned. An unknown --mode
// value leaves modeGiven false, which lets the mode be decided by other means.
TEST_F(LaunchManagerTest, OptionValueRows) {
    struct Case {
        const char* name;
        const char* value;
        int32_t errorCode, agentErrorCode, crashDelay, channel, setupMode;
        bool spawned, modeGiven;
    } cases[] = {
        {"--error", "75", 75, 0, 0, 0, 0, false, false},
        {"--error", "abc", 0, 0, 0, 0, 0, false, false},
        {"--error", "", 0, 0, 0, 0, 0, false, false},
        {"--error", "-5", -5, 0, 0, 0, 0, false, false},
        {"--error", "99999999999", INT32_MAX, 0, 0, 0, 0, false, false},
        {"--error", "-99999999999", INT32_MIN, 0, 0, 0, 0, false, false},
        {"--agenterror", "2602", 1000, 2602, 0, 0, 0, false, false},
        {"--crashdelay", "5", 1, 0, 5, 0, 0, false, false},
        {"--producttype", "ptr", 0, 0, 0, kChannelOverridePtr, 0, false, false},
        {"--producttype", "retail", 0, 0, 0, kChannelOther, 0, false, false},
        {"--mode", "SETUP", 0, 0, 0, 0, 1, false, true},
        {"--mode", "other", 0, 0, 0, 0, 0, false, false},
        {"--spawned", "", 0, 0, 0, 0, 0, true, false},
        {"--processpath", "/x/Kelvorn.exe", 0, 0, 0, 0, 0, true, false},
    };
    for (const Case& c : cases) {
        auto manager = Make();
        manager->options = {{c.name, c.value}};
        manager->ApplyOptions();
        EXPECT_EQ(manager->errorCode, c.errorCode) << c.name << "=" << c.value;
        EXPECT_EQ(manager->agentErrorCode, c.agentErrorCode) << c.name << "=" << c.value;
        EXPECT_EQ(manager->crashDelay, c.crashDelay) << c.name << "=" << c.value;
        EXPECT_EQ(manager->channelOverride, c.channel) << c.name << "=" << c.value;
        EXPECT_EQ(manager->setupMode, c.setupMode) << c.name << "=" << c.value;
        EXPECT_EQ(manager->spawned, c.spawned) << c.name << "=" << c.value;
        EXPECT_EQ(manager->modeGiven, c.modeGiven) << c.name << "=" << c.value;
        // An option the table knows is not passed through, even when its value is not recognized.
        EXPECT_TRUE(manager->passThrough.empty());
    }
}

TEST_F(LaunchManagerTest, GameOptionReparsesTheSettings) {
    auto manager = Make();
    // Asks for the settings before the option is applied, so that the game key checked below has
    // to come from a reparse and not from first use.
    Settings::Get();
    manager->options = {{"--game", "kvcn_zhCN"}};
    manager->ApplyOptions();
    EXPECT_TRUE(manager->gameGiven);
    EXPECT_EQ(Settings::Get().gameKey, "kvcn_zhCN");
}

// The folder name itself contains ".exe". Cutting the path at the first ".exe" would give
// "x.DEBUG" and read the wrong file, so that file exists here as a decoy.
TEST_F(LaunchManagerTest, DebugFileNameIsCutAtTheFileNamesExtension) {
    zvtest::WriteFile(dir_ / "x.DEBUG", "locale=wrong");
    zvtest::WriteFile(dir_ / "x.exe.old" / "Setup.DEBUG", "locale=right");
    EXPECT_EQ(LaunchManager::ReadDebugFile((dir_ / "x.exe.old" / "Setup.exe").string()),
              "locale=right");
    zvtest::WriteFile(dir_ / "Kelvorn China Setup.DEBUG", "\xEF\xBB\xBFmode=launcher");
    EXPECT_EQ(LaunchManager::ReadDebugFile((dir_ / "Kelvorn China Setup.exe").string()),
              "mode=launcher");
    // A name without an extension simply gets ".DEBUG" appended.
    zvtest::WriteFile(dir_ / "plain.DEBUG", "a");
    EXPECT_EQ(LaunchManager::ReadDebugFile((dir_ / "plain").string()), "a");
    EXPECT_EQ(LaunchManager::ReadDebugFile((dir_ / "none.exe").string()), "");
    // A folder in the option file's place cannot be read as text and counts as no file.
    std::filesystem::create_directories(dir_ / "folder.DEBUG");
    EXPECT_EQ(LaunchManager::ReadDebugFile((dir_ / "folder.exe").string()), "");
}

// The file mixes line endings, blanks, quotes and a byte order mark. The quoted line loses its
// outer quotes and becomes --session with the value "from file", and "=" becomes "--=", an option
// named "--" without a value. Lines are meant to be written without dashes: "--agentdir=/x" gets a
// second pair and becomes "----agentdir", which is not the table's name.
TEST_F(LaunchManagerTest, DebugLinesNeverOverrideTheCommandLine) {
    auto manager = Make();
    zvtest::WriteFile(
        dir_ / "Kelvorn China Setup.DEBUG",
        "\xEF\xBB\xBF locale=frFR\r\n\r\nmode=launcher\n  \n=\n\"session=from file\"\n"
        "--agentdir=/x\nunknown");
    OptionMap map = {{"--locale", "deDE"}};
    manager->ParseDebugLines(map, exePath_);
    EXPECT_EQ(map, (OptionMap{{"--", ""},
                              {"----agentdir", "/x"},
                              {"--locale", "deDE"},
                              {"--mode", "launcher"},
                              {"--session", "from file"},
                              {"--unknown", ""}}));
}

// Any of --spawned, --processpath or --elevated marks a copy started by another one, also when it
// arrives inside a single packed argument. Such a copy must not read the file again, since its
// options come from the process that started it.
TEST_F(LaunchManagerTest, OptionFileReadOnlyByACopyTheUserStarted) {
    struct Case {
        std::vector<const char*> argv;
        bool readsFile;
    } cases[] = {
        {{}, true},
        {{"--locale=koKR"}, true},
        {{"--spawned"}, false},
        {{"--processpath=/x/Kelvorn China Setup.exe"}, false},
        {{"--elevated"}, false},
        {{"--elevated --mode=setup"}, false},
    };
    for (const Case& c : cases) {
        auto manager = Make();
        zvtest::WriteFile(dir_ / "Kelvorn China Setup.DEBUG", "session=file\nlocale=frFR\n");
        std::vector<const char*> argv = c.argv;
        argv.insert(argv.begin(), "prog");
        manager->InitializeFrom(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(manager->session, c.readsFile ? "file" : "") << (argv.size() > 1 ? argv[1] : "");
        // The option map must lack the name too, because a respawn repeats what the map holds.
        EXPECT_EQ(manager->options.count("--session"), c.readsFile ? 1u : 0u);
    }
}

TEST_F(LaunchManagerTest, CommandLineWinsOverTheOptionFile) {
    auto manager = Make();
    zvtest::WriteFile(dir_ / "Kelvorn China Setup.DEBUG", "locale=frFR\nfoo=file\n");
    const char* argv[] = {"prog", "--locale=deDE"};
    manager->InitializeFrom(2, argv);
    EXPECT_EQ(manager->locator->GetLocale(), "deDE");
    // The file's "foo" was given its dashes when it was read, so it is passed on as "--foo",
    // unlike a bare "foo" on the command line.
    EXPECT_EQ(manager->passThrough, (OptionMap{{"--foo", "file"}}));
}

// The rows show the order of choice. A recognized --mode wins; without one, a copy that was not
// spawned follows the settings, and a spawned copy goes by a process name. That name comes from
// --processpath when given, otherwise from the running executable: KelvornSetupX.exe started with
// --processpath=/x/Kelvorn.exe becomes a launcher.
TEST_F(LaunchManagerTest, ModeFromOptionSettingsOrProcessName) {
    struct Case {
        const char* exeName;
        std::vector<const char*> argv;
        int32_t setupMode;
    } cases[] = {
        {"Kelvorn.exe", {}, 1},  // not spawned: the settings' "IsLauncher" (false) decides
        {"Kelvorn.exe", {"--mode=Launcher"}, 0},
        {"Kelvorn.exe", {"--mode=other"}, 1},
        {"Kelvorn.exe", {"--processpath=/x/KelvornSetupX.exe"}, 1},
        {"KelvornSetupX.exe", {"--processpath=/x/Kelvorn.exe"}, 0},
        {"Kelvorn.exe", {"--spawned"}, 0},
        {"KELVORNSETUP.exe", {"--spawned"}, 1},
        {"KelvornSetupX.exe", {"--spawned", "--mode=launcher"}, 0},
    };
    for (const Case& c : cases) {
        auto manager = Make(c.exeName);
        std::vector<const char*> argv = c.argv;
        argv.insert(argv.begin(), "prog");
        manager->InitializeFrom(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(manager->setupMode, c.setupMode)
            << c.exeName << " " << (argv.size() > 1 ? argv[1] : "");
    }
}

// SetArg compares names without regard to case, so the existing "--LOCALE" keeps deDE and no
// second "--locale" appears. ClearForceUpdate likewise removes both spellings, and a null text is
// stored as an empty value.
TEST_F(LaunchManagerTest, RespawnArgumentsAreAddedNeverReplaced) {
    auto manager = Make();
    manager->options = {{"--LOCALE", "deDE"}, {"--forceupdate", ""}, {"--FORCEUPDATE", "1"}};
    manager->SetArg(Option::kLocale, "enUS");
    manager->SetArg(Option::kProcessPath, "/x/Kelvorn China Setup.exe");
    manager->SetArgText(Option::kMode, "setup");
    manager->SetArgText(Option::kSession, nullptr);
    manager->ClearForceUpdate();
    EXPECT_EQ(manager->options, (OptionMap{{"--LOCALE", "deDE"},
                                           {"--mode", "setup"},
                                           {"--processpath", "/x/Kelvorn China Setup.exe"},
                                           {"--session", ""}}));
    EXPECT_STREQ(OptionName(Option::kGame), "--game");
    // The last id, kGame, is 26, so 27 is the first one past the table.
    EXPECT_EQ(OptionName(static_cast<Option>(27)), nullptr);
    EXPECT_EQ(FindOptionId("--GamePath"), 25);
    // The whole name must match; a known name with an extra letter is not found.
    EXPECT_EQ(FindOptionId("--gamepathx"), 0);
}

// Name and value are trimmed before the quotes are added, so a value that already has quotes does
// not get two pairs. An empty name drops its value as well, which is why "lost" does not appear.
TEST(ArgumentList, BuildAndFormat) {
    ArgumentList list;
    LaunchManager::BuildArgumentList(list, "--mode", "setup");
    LaunchManager::BuildArgumentList(list, "--session", "123");
    LaunchManager::BuildArgumentList(list, "--spawned", "");
    LaunchManager::BuildArgumentList(list, "", "lost");
    LaunchManager::BuildArgumentList(list, " \"--a\" ", " \"v w\"\n");
    EXPECT_EQ(list,
              (ArgumentList{"--mode=\"setup\"", "--session=\"123\"", "--spawned", "--a=\"v w\""}));
    EXPECT_EQ(FormatArgumentList(list),
              "{[0]=--mode=\"setup\", [1]=--session=\"123\", [2]=--spawned, [3]=--a=\"v w\"}");
    EXPECT_EQ(FormatArgumentList({}), "{}");
}

// The mode names must match in full, so a trailing space fails, while a process name only has to
// contain "setup". Among the numbers, 2147483648 is one above the range and is held at INT32_MAX,
// and the last row exceeds even 64 bits, so the limit has to hold while digits are being added.
TEST(ArgumentList, NamesAndNumbers) {
    EXPECT_TRUE(IsLauncherName("LAUNCHER"));
    EXPECT_FALSE(IsLauncherName("launcher "));
    EXPECT_TRUE(IsSetupName("Setup"));
    EXPECT_TRUE(ProcessNameIsSetup("KelvornSETUPx.exe"));
    EXPECT_FALSE(ProcessNameIsSetup("Kelvorn.exe"));
    struct Case {
        const char* text;
        int32_t value;
    } cases[] = {{"42", 42},
                 {" 42x", 42},
                 {"+7", 7},
                 {"-0", 0},
                 {"", 0},
                 {"x1", 0},
                 {"2147483647", INT32_MAX},
                 {"2147483648", INT32_MAX},
                 {"-2147483648", INT32_MIN},
                 {"99999999999999999999999", INT32_MAX}};
    for (const Case& c : cases) EXPECT_EQ(ParseDecimalOption(c.text), c.value) << c.text;
}

#ifdef ZV_ARGV_ECHO
// The respawn's arguments reach a new process one by one and parse back to the same map.
TEST_F(LaunchManagerTest, RespawnRoundTripThroughAProcess) {
    auto manager = Make();
    // The values hold what is easily lost on the way: spaces, '=' at the end, '&' and inner
    // quotes. Trimming affects only the ends of a value, so the quotes around d survive because
    // "&e" follows them.
    const OptionMap map = {
        {"--LOCALE", "deDE"},
        {"--mode", "setup"},
        {"--session", "123"},
        {"--spawned", ""},
        {"--processpath", "/tmp/a b/Kelvorn China Setup.exe"},
        {"--metadata", "eyJzZXNzaW9uIjoiMSJ9=="},
        {"--mfilurl", "http://h/x?a=b&c=\"d\"&e"},
        {"foo", "bar baz"},
        {"--elevated", ""},
    };
    ArgumentList arguments;
    for (const auto& [name, value] : map) LaunchManager::BuildArgumentList(arguments, name, value);

    const auto out = dir_ / "echo.bin";
    // The child learns from this variable where to write its record, so it must be set before the
    // launch.
    zvtest::ScopedEnv echo("ZV_ARGV_ECHO_OUT", out.string());
    Zelvarn::System::LaunchOptions options;
    options.arguments = arguments;
    ASSERT_TRUE(Zelvarn::System::LaunchProcess(options, zvtest::ArgvEchoPath()));
    zvtest::EchoRecord record;
    // The child runs on its own, so the test has to wait for its record before comparing.
    ASSERT_TRUE(zvtest::WaitForEchoRecord(out, &record));

    std::vector<const char*> argv;
    // These pointers refer to strings owned by the record, which must stay alive and unchanged
    // until ParseArgs returns.
    for (const std::string& argument : record.argv) argv.push_back(argument.c_str());
    OptionMap parsed;
    manager->ParseArgs(parsed, static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(parsed, map);
}
#endif

// Under the sanitizers their own fault handler ends the process with a status instead.
bool Crashed(int status) {
    // Exit status 0 does not count as a crash, so a child that leaves normally fails the test.
    return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0);
}

TEST(CrashThreadDeathTest, EndsTheProcessWithAFault) {
    // The threadsafe style runs the test program afresh for the child instead of continuing in a
    // forked copy, which matters for code that uses threads. GoogleTest restores its flags after
    // each test, so each death test sets this itself.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(DebugCrashThread(0), Crashed, "");
}

TEST_F(LaunchManagerTest, CrashDelayStartsTheCrashThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto runWithCrashDelay = [this] {
        auto manager = Make();
        const char* argv[] = {"prog", "--crashdelay=1"};
        manager->InitializeFrom(2, argv);
        // An errorCode of 1 shows that --crashdelay was applied. The sleep keeps the process alive
        // well past the one-second delay, so the crash thread has time to act.
        if (manager->errorCode == 1) std::this_thread::sleep_for(std::chrono::seconds(30));
        // Reached only when no crash came; status 0 then makes the expectation below fail.
        std::exit(0);
    };
    EXPECT_EXIT(runWithCrashDelay(), Crashed, "");
}

// Initialize takes no arguments, so the fake process must be in place before the call. The first
// entry is the program and does not show up among the options.
TEST_F(LaunchManagerTest, InitializeReadsTheProcessArguments) {
    auto manager = Make();
    zvtest::FakeProcessSystem process;
    process.arguments = {"Kelvorn China Setup.exe", "--session=77", "extra=1"};
    manager->Initialize();
    EXPECT_EQ(manager->session, "77");
    EXPECT_EQ(manager->GetPassThroughArguments(), (ArgumentList{"extra=1"}));
}

}  // namespace
}  // namespace Bootstrapper
