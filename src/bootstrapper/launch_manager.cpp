/*
 * Turns the command line, and for a directly started copy a debug option file, into the settings
 * of this run. InitializeFrom gathers options into one map, ApplyOptions spreads them over the
 * fields and the locator, and DecideMode then picks launcher or setup mode. The order matters: the
 * flags from the command line decide whether the file is read, and the mode depends on everything
 * applied before. The map is kept afterwards, so SetArg and ClearForceUpdate can alter it, while
 * unknown options are held apart for passing on.
 */
#include "bootstrapper/launch_manager.h"

#include <signal.h>

#include <chrono>
#include <climits>
#include <thread>

#include "bootstrapper/conversion_mode.h"
#include "bootstrapper/exceptions.h"
#include "bootstrapper/read_whole_text.h"
#include "bootstrapper/settings.h"
#include "core/file/file.h"
#include "core/string/compare.h"
#include "core/string/path.h"
#include "core/string/search.h"
#include "core/system/get_arguments.h"
#include "core/system/get_module_path.h"
#include "core/thread/thread.h"
#include "platform/file/file_api.h"

namespace Bootstrapper {

namespace {

using Zelvarn::String::EqualNoCase;

// The quote is in the set, so --lang="enUS" and --lang=enUS give the same value.
constexpr char kTrimmed[] = " \f\n\r\t\v\"";
constexpr char kPackedPrefix[] = "--elevated --";
constexpr size_t kModulePathSize = 260;

// Indexed by the number of the Option, so the order here must follow the enumeration. Slot 0 is
// null because FindOptionId answers 0 for an unknown name.
constexpr const char* kOptionNames[] = {
    nullptr,         "--agentdir",    "--hlvndir",       "--clientdir",
    "--patchurl",    "--setupdir",    "--spawned",       "--tomepath",
    "--mediadir",    "--processpath", "--elevated",      "--error",
    "--agenterror",  "--mfilurl",     "--latestversion", "--fixpermissions",
    "--forceupdate", "--transport",   "--lang",          "--locale",
    "--session",     "--metadata",    "--producttype",   "--mode",
    "--crashdelay",  "--gamepath",    "--game",
};

// The options that name a file or folder of this machine.
bool IsLocalPathOption(int32_t id) {
    switch (static_cast<Option>(id)) {
        case Option::kAgentDir:
        case Option::kHlvnDir:
        case Option::kClientDir:
        case Option::kSetupDir:
        case Option::kTomePath:
        case Option::kMediaDir:
        case Option::kProcessPath:
            return true;
        default:
            return false;
    }
}

// A relative path is taken from the working folder, so that the folders joined to it are
// absolute and a respawned copy, which may start elsewhere, finds the same place.
std::string FromWorkingFolder(const std::string& value) {
    // A leading slash or backslash counts as absolute, and so does a colon in second place, as in
    // "C:\Games".
    const bool absolute = !value.empty() && (value[0] == '/' || value[0] == '\\' ||
                                             (value.size() > 1 && value[1] == ':'));
    if (value.empty() || absolute) return value;
    char folder[4096];
    // If the working folder cannot be read, the value stays relative.
    if (platform::Files().GetWorkingDirectory(folder, sizeof folder) != 0) return value;
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    return path + value;
}

// The pointer carries the number of seconds itself, not an address, so there is nothing to free
// and nothing that must outlive the starter.
void* CrashThreadEntry(void* parameter) {
    DebugCrashThread(static_cast<int32_t>(reinterpret_cast<intptr_t>(parameter)));
    return nullptr;
}

}  // namespace

const char* OptionName(Option id) {
    const auto index = static_cast<int32_t>(id);
    // The lower bound is 1, which keeps the null entry and negative numbers out of the lookup.
    if (index < 1 || index >= static_cast<int32_t>(std::size(kOptionNames))) return nullptr;
    return kOptionNames[index];
}

int32_t FindOptionId(std::string_view name) {
    for (int32_t id = 1; id < static_cast<int32_t>(std::size(kOptionNames)); ++id)
        if (EqualNoCase(name, kOptionNames[id])) return id;
    return 0;
}

// Cuts blanks, line ends and quotes from both ends but leaves those inside alone. The result is a
// view into the caller's text, which must outlive it; a text made only of such characters gives an
// empty view.
std::string_view TrimOptionText(std::string_view text) {
    const size_t first = text.find_first_not_of(kTrimmed);
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(kTrimmed);
    return text.substr(first, last - first + 1);
}

// Reads leading blanks, one optional sign and then digits, and stops at the first other character:
// " -12x" gives -12, and "abc" or an empty text gives 0. Values out of range are clamped instead
// of wrapping.
int32_t ParseDecimalOption(std::string_view text) {
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    int64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + (text[at] - '0');
        // Held just past the range, so any further digits cannot overflow.
        if (value > int64_t{INT32_MAX} + 1) value = int64_t{INT32_MAX} + 1;
    }
    // The held value 2147483648 negates to exactly INT32_MIN, while without a sign it is cut to
    // INT32_MAX below.
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

bool IsLauncherName(std::string_view text) {
    return EqualNoCase(text, "launcher");
}

bool IsSetupName(std::string_view text) {
    return EqualNoCase(text, "setup");
}

// A substring is enough here, unlike in IsSetupName: "Game-Setup.exe" counts as a setup.
bool ProcessNameIsSetup(std::string_view name) {
    const std::string text(name);
    return Zelvarn::String::FindSubstringNoCase(text.c_str(), "setup", text.size()) != nullptr;
}

std::string FormatArgumentList(const ArgumentList& list) {
    std::string text = "{";
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) text += ", ";
        text += "[" + std::to_string(i) + "]=" + list[i];
    }
    return text + "}";
}

void DebugCrashThread(int32_t seconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(int64_t{seconds} * 1000));
    // Delivered to this thread, so the crash handler reports it as this thread's fault.
    raise(SIGSEGV);
}

LaunchManager::LaunchManager(std::shared_ptr<Locator> locator) : locator(std::move(locator)) {}

void LaunchManager::Initialize() {
    Zelvarn::System::ArgumentList arguments = Zelvarn::System::GetArguments();
    std::vector<const char*> argv;
    // These are pointers obtained from the argument list, which stays in scope until
    // InitializeFrom has returned.
    for (size_t i = 0; i < arguments.Count(); ++i) argv.push_back(arguments[i]);
    InitializeFrom(static_cast<int>(argv.size()), argv.data());
}

void LaunchManager::InitializeFrom(int argc, const char* const* argv) {
    // Applied before the test below, because that test reads the spawned and elevated flags which
    // ApplyOptions sets.
    ParseArgs(options, argc, argv);
    ApplyOptions();
    // A copy started by another one already carries the option file's options; an elevated
    // copy never takes options from a file that any user may be able to write.
    if (!spawned && !elevated) {
        char module[kModulePathSize];
        if (Zelvarn::System::GetModulePath(module, sizeof module)) {
            ParseDebugLines(options, module);
            // The whole merged map is applied again. The file's lines were added without
            // overwriting, so options from the command line keep their values.
            ApplyOptions();
        }
    }
    SetConversionMode(Settings::Get().hasGameMap);
    // Comes after both rounds of options, since it depends on the mode, the spawned flag, the
    // process path and the settings.
    DecideMode();
    if (crashDelay > 0) StartCrashThread();
}

// Picks 0 for launcher mode and 1 for setup mode. A valid --mode wins; a directly started copy
// follows the settings; a spawned one goes by a process name.
void LaunchManager::DecideMode() {
    if (modeGiven) return;
    if (!spawned) {
        setupMode = Settings::Get().isLauncher ? 0 : 1;
        return;
    }
    // The process name known to the locator is preferred, and the file name of the executable is
    // used when that is empty.
    const std::string& initial =
        locator->GetProcessName().empty()
            ? std::string(Zelvarn::String::FindFileName(locator->GetExecutablePath().c_str()))
            : locator->GetProcessName();
    setupMode = ProcessNameIsSetup(initial) ? 1 : 0;
}

void LaunchManager::StartCrashThread() {
    Zelvarn::Thread::ThreadRecord* record = nullptr;
    // The record is released at once because nothing waits for the thread; a failed start is
    // ignored and the run goes on.
    if (Zelvarn::Thread::Create(&record, &CrashThreadEntry,
                                reinterpret_cast<void*>(static_cast<intptr_t>(crashDelay)),
                                "Debug Crash Thread", 0))
        Zelvarn::Thread::Release(record);  // never joined
}

void LaunchManager::ParseArgs(OptionMap& map, int argc, const char* const* argv) {
    // Covers a whole option list that arrives as one argument. It must be the sole argument after
    // the program name and begin with the packed prefix; otherwise each argument is parsed by
    // itself.
    if (argc == 2 && argv[1] &&
        std::string_view(argv[1]).substr(0, sizeof kPackedPrefix - 1) == kPackedPrefix) {
        SplitPackedArguments(argv[1], map);
        return;
    }
    for (int i = 1; i < argc; ++i)
        if (argv[i]) ParseOption(argv[i], map, true);
}

// Cuts the text before each "--": "--elevated --lang=enUS --spawned" gives three pieces, and
// ParseOption trims the blank left at the end of the first two.
void LaunchManager::SplitPackedArguments(std::string_view text, OptionMap& map) {
    size_t start = text.find("--");
    while (start != std::string_view::npos) {
        // Starting one character further on keeps the search from finding the same dashes again.
        const size_t next = text.find("--", start + 1);
        const std::string_view piece = text.substr(
            start, next == std::string_view::npos ? std::string_view::npos : next - start);
        // A piece of two characters or fewer holds no name and is dropped.
        if (piece.size() > 2) ParseOption(piece, map, true);
        start = next;
    }
}

void LaunchManager::ParseOption(std::string_view text, OptionMap& map, bool overwrite) {
    // The first equals sign divides name from value, so later ones stay in the value:
    // --metadata=a=b stores "a=b". Without any, the value is empty and the option acts as a plain
    // flag.
    const size_t equals = text.find('=');
    const std::string name(TrimOptionText(text.substr(0, equals)));
    const std::string value(equals == std::string_view::npos
                                ? std::string_view()
                                : TrimOptionText(text.substr(equals + 1)));
    // With overwriting, the last of several equal names wins; without it, the entry already in the
    // map stays.
    if (overwrite)
        map[name] = value;
    else
        map.emplace(name, value);
}

// The file sits beside the executable under the same base name, so "Setup.exe" leads to
// "Setup.DEBUG". A missing or unreadable file gives an empty text and thus no options.
std::string LaunchManager::ReadDebugFile(const std::string& executablePath) {
    // Cut at the file name's own extension: a dot in a folder name does not count.
    const char* extension = Zelvarn::String::FindExtension(executablePath.c_str(), 0);
    const std::string path = std::string(executablePath.c_str(), extension) + ".DEBUG";
    if (!Zelvarn::File::IsRegularFile(path.c_str())) return {};
    std::string text = ReadWholeText(path).value_or(std::string());
    // A UTF-8 byte order mark is not among the trimmed characters and would otherwise become part
    // of the first option's name.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    return text;
}

void LaunchManager::ParseDebugLines(OptionMap& map, const std::string& executablePath) {
    const std::string text = ReadDebugFile(executablePath);
    std::string_view rest = TrimOptionText(text);
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        // The file's lines are written without dashes: "lang=enUS" becomes "--lang=enUS". Trimming
        // also removes the carriage return of a Windows line end.
        const std::string line = "--" + std::string(TrimOptionText(rest.substr(0, end)));
        // A blank line leaves just the two dashes and is skipped.
        if (line.size() > 2) ParseOption(line, map, false);
        if (end == std::string_view::npos) break;
        rest = rest.substr(end + 1);
    }
}

void LaunchManager::ApplyOptions() {
    // The paths are changed in the map itself, so options later taken from it carry the absolute
    // form too. A second call leaves paths that are already absolute alone.
    for (auto& [name, value] : options)
        if (IsLocalPathOption(FindOptionId(name))) value = FromWorkingFolder(value);
    for (const auto& [name, value] : options) {
        const int32_t id = FindOptionId(name);
        // Unknown names are not an error; they are kept for GetPassThroughArguments.
        if (id == 0)
            passThrough[name] = value;
        else
            ApplyOption(static_cast<Option>(id), value);
    }
}

void LaunchManager::ApplyOption(Option id, const std::string& value) {
    switch (id) {
        case Option::kAgentDir:
            locator->SetAgentDir(value, true);
            break;
        case Option::kHlvnDir:
            locator->SetHlvnDir(value, true);
            break;
        case Option::kClientDir:
            clientFolder = value;
            break;
        case Option::kPatchUrl:
            locator->SetPatchUrl(value);
            break;
        case Option::kSetupDir:
            locator->SetSetupDir(value, true);
            break;
        case Option::kSpawned:
            spawned = true;
            break;
        case Option::kTomePath:
            locator->SetTomePath(value);
            break;
        case Option::kMediaDir:
            locator->SetDiscFolder(value);
            break;
        case Option::kProcessPath:
            // Being told a process path implies that another copy started this one, so --spawned
            // is not needed as well.
            locator->SetProcessPath(value);
            spawned = true;
            break;
        case Option::kElevated:
            elevated = true;
            break;
        case Option::kError:
            errorCode = ParseDecimalOption(value);
            break;
        case Option::kAgentError:
            // The general code for agent errors goes with the agent's own code, as ExceptionText
            // expects of an exception.
            errorCode = kAgentErrorCode;
            agentErrorCode = ParseDecimalOption(value);
            break;
        case Option::kMfilUrl:
            setupManifestUrl = value;
            break;
        case Option::kLatestVersion:
            latestSetupBuild = ParseDecimalOption(value);
            break;
        case Option::kFixPermissions:
            fixPermissions = true;
            break;
        case Option::kForceUpdate:
            forceUpdate = true;
            break;
        case Option::kTransport:
            transport = ParseDecimalOption(value);
            break;
        case Option::kLang:
        case Option::kLocale:
            locator->SetLocale(value);
            break;
        case Option::kSession:
            session = value;
            break;
        case Option::kMetadata:
            metadata = value;
            break;
        case Option::kProductType:
            // A text other than "beta" or "ptr" still counts as a given channel and selects
            // kChannelOther.
            channelOverride = EqualNoCase(value, "beta")  ? kChannelOverrideBeta
                              : EqualNoCase(value, "ptr") ? kChannelOverridePtr
                                                          : kChannelOther;
            channelGiven = true;
            break;
        case Option::kMode:
            // With any other text modeGiven is not set here, so DecideMode can still choose.
            if (IsLauncherName(value)) {
                setupMode = 0;
                modeGiven = true;
            } else if (IsSetupName(value)) {
                setupMode = 1;
                modeGiven = true;
            }
            break;
        case Option::kCrashDelay:
            // InitializeFrom starts the crash thread for a delay above 0; the error code is set to
            // 1 whatever the delay.
            crashDelay = ParseDecimalOption(value);
            errorCode = 1;
            break;
        case Option::kGamePath:
            locator->SetGamePath(value);
            gamePathGiven = true;
            break;
        case Option::kGame:
            // Runs within ApplyOptions, and therefore before InitializeFrom and DecideMode read
            // the settings.
            Settings::SetGameKey(value);
            gameGiven = true;
            break;
    }
}

// Adds an option to the map unless it is there already in any letter case, so a value given by the
// user is not replaced. The fields stay as they are, because nothing is applied here.
void LaunchManager::SetArg(Option id, const std::string& value) {
    const char* name = OptionName(id);
    if (!name) return;
    for (const auto& entry : options)
        if (EqualNoCase(entry.first, name)) return;
    options.emplace(name, value);
}

void LaunchManager::SetArgText(Option id, const char* value) {
    SetArg(id, value ? value : "");
}

void LaunchManager::ClearForceUpdate() {
    // Walks the whole map because the name may be stored in another letter case. Erasing returns
    // the next position, so the loop must not step forward as well. The forceUpdate field is not
    // touched.
    for (auto it = options.begin(); it != options.end();) {
        if (EqualNoCase(it->first, "--forceupdate"))
            it = options.erase(it);
        else
            ++it;
    }
}

// Appends one argument: --lang with the value enUS becomes --lang="enUS", an empty value leaves
// the bare name, and an empty name adds nothing. Both parts are trimmed first, so a value already
// in quotes does not get a second pair.
void LaunchManager::BuildArgumentList(ArgumentList& list, std::string_view name,
                                      std::string_view value) {
    const std::string_view trimmedName = TrimOptionText(name);
    const std::string_view trimmedValue = TrimOptionText(value);
    if (trimmedName.empty()) return;
    std::string argument(trimmedName);
    if (!trimmedValue.empty()) {
        argument += "=\"";
        argument += trimmedValue;
        argument += '"';
    }
    list.push_back(std::move(argument));
}

ArgumentList LaunchManager::GetPassThroughArguments() const {
    ArgumentList list;
    // No quotes are put around these values, unlike in BuildArgumentList; an empty value gives the
    // name without an equals sign.
    for (const auto& [name, value] : passThrough)
        list.push_back(value.empty() ? name : name + "=" + value);
    return list;
}

}  // namespace Bootstrapper
