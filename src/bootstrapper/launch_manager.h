#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bootstrapper/locator.h"

// Everything the setup was told at start: the command line, the option file next to the
// executable, the setup or launcher mode, and the options a relaunch must repeat. Each option
// is applied to this object or to the Locator; its text is kept as given so that a respawn
// repeats it, and options the table lacks are passed on to the launcher.
namespace Bootstrapper {

// Option ids: positions in the option table.
enum class Option : int32_t {
    kAgentDir = 1,
    kHlvnDir,
    kClientDir,
    kPatchUrl,
    kSetupDir,
    kSpawned,
    kTomePath,
    kMediaDir,
    kProcessPath,
    kElevated,
    kError,
    kAgentError,
    kMfilUrl,
    kLatestVersion,
    kFixPermissions,
    kForceUpdate,
    kTransport,
    kLang,
    kLocale,
    kSession,
    kMetadata,
    kProductType,
    kMode,
    kCrashDelay,
    kGamePath,
    kGame,
};

// The option's name ("--agentdir"); null for an id outside the table.
const char* OptionName(Option id);
// The id of a name (without regard to case); 0 when the table lacks it.
int32_t FindOptionId(std::string_view name);

// Option name (as written, "--" included) to value.
using OptionMap = std::map<std::string, std::string>;
using ArgumentList = std::vector<std::string>;

// Channel overrides of --producttype.
enum : int32_t { kChannelOther = 0, kChannelOverrideBeta = 1, kChannelOverridePtr = 2 };

class LaunchManager {
  public:
    explicit LaunchManager(std::shared_ptr<Locator> locator);

    // The command line of this process, then the option file (unless this copy was started by
    // another one), the mode, and the crash thread.
    void Initialize();
    // The same from the given arguments (the program first).
    void InitializeFrom(int argc, const char* const* argv);

    void ParseArgs(OptionMap& options, int argc, const char* const* argv);
    void SplitPackedArguments(std::string_view text, OptionMap& options);
    void ParseOption(std::string_view text, OptionMap& options, bool overwrite);

    // The text of "<executable without its extension>.DEBUG", without a UTF-8 byte order
    // mark; empty when there is none or it cannot be read.
    static std::string ReadDebugFile(const std::string& executablePath);
    // Each line of the option file as "--" + line, added only when the map lacks it.
    void ParseDebugLines(OptionMap& options, const std::string& executablePath);

    // Applies the whole option map in name order; names the table lacks are passed through.
    void ApplyOptions();

    // Adds the option with the value only when the map lacks that name (for respawns).
    void SetArg(Option id, const std::string& value);
    void SetArgText(Option id, const char* value);
    void ClearForceUpdate();

    // name="value", or the bare name for an empty value; nothing for an empty name.
    static void BuildArgumentList(ArgumentList& list, std::string_view name,
                                  std::string_view value);
    // name or name=value of every passed-through option, in name order.
    ArgumentList GetPassThroughArguments() const;

    bool spawned = false;
    bool elevated = false;
    bool fixPermissions = false;
    bool forceUpdate = false;
    int32_t errorCode = 0;
    int32_t agentErrorCode = 0;
    int32_t crashDelay = 0;
    std::string setupManifestUrl;
    int32_t latestSetupBuild = 0;
    int32_t transport = 2;
    std::string session;
    std::string metadata;
    std::string clientFolder;
    bool gamePathGiven = false;
    bool gameGiven = false;
    OptionMap options;
    OptionMap passThrough;
    std::shared_ptr<Locator> locator;
    int32_t channelOverride = kChannelOther;
    bool channelGiven = false;
    int32_t setupMode = 0;
    bool modeGiven = false;

  private:
    void ApplyOption(Option id, const std::string& value);
    void DecideMode();
    void StartCrashThread();
};

// "{[0]=a, [1]=b}"; "{}" when empty.
std::string FormatArgumentList(const ArgumentList& list);
bool IsLauncherName(std::string_view text);
bool IsSetupName(std::string_view text);
// "setup" occurs in the name, without regard to case.
bool ProcessNameIsSetup(std::string_view name);

// A decimal option value: leading blanks, an optional sign and the digits that follow; 0 when
// there are none. Values beyond the 32-bit range are held at its ends.
int32_t ParseDecimalOption(std::string_view text);

// Trims space, form feed, line feed, carriage return, tab, vertical tab and '"' at both ends.
std::string_view TrimOptionText(std::string_view text);

// The crash thread's body: after the delay, an unhandled fault that the crash handler reports.
void DebugCrashThread(int32_t seconds);

}  // namespace Bootstrapper
