#pragma once

#include <cstdint>

// The one ordered start-up of the program.
//
// g++ runs the static initialisers of different files in no fixed order, so nothing in this
// program relies on a static initialiser of one file having run before another's. Instead every
// piece of start-up state is a step below, run by Zelvarn::Startup::Run() in the order of the
// enum; each step's stop runs at exit in the reverse order. Each step registers its exit handler
// with atexit once its start has finished, as a static object's destructor is registered once it
// is constructed; so a function-local static first reached later (from main on) is destroyed
// before any step stops.
//
// Programs call Run() first thing in main. Tests may call it; it runs once per process.
//
// Hooking a library in
// --------------------
// A library puts its step into one of its own source files with
//
//     ZV_STARTUP_HOOK(zv_startup_<library>, Zelvarn::Startup::Step::kTimeRegistration,
//                     .shutdown = &FreeClockState);
//
// and forces that file into every program that links the library, from its CMakeLists.txt:
//
//     target_link_options(<library> INTERFACE "LINKER:--undefined=zv_startup_<library>")
//
// (a static library's object file that nothing references is otherwise left out by the
// linker, and its hook with it). The hook only stores three function pointers into a table
// that is constant-initialised, so it works whichever static initialiser runs first; the
// functions run later, from Run(). One hook per step; a library with several steps defines
// one anchor per step (zv_startup_<library>_<what>) and lists each in the link options.
//
// Registration steps (those named k...Registration, k...GlobalUse) take the uses and edges of
// the named-subsystem registry (core/startup/using.h) themselves. For a subsystem held by a
// ScopedUse ("Zelvarn::Trovik", "Zelvarn::Debug", "Zelvarn::Inode", "Zelvarn::File",
// "Zelvarn::Log", "Zelvarn::Memory", "Zelvarn::Thread", "Zelvarn::ThreadLocalStorage",
// "Zelvarn::Time") the owning library gives its shutdown callback (Hook::shutdown; none means a
// no-op) and, when it needs one, work to run right after the registration (Hook::start, for
// example the thread layer's Initialize). The plain uses (kFileGlobalUse, kStorageFileGlobalUse,
// kAllocatorStacksRegistration, kGlobalUseRegistration) have no callback of their own. For the
// other steps start and stop are the library's own work; shutdown is ignored there.
namespace Zelvarn::Startup {

enum class Step : uint8_t {
    // 1. Logging
    kLogSourceMain,
    kLogThreadState,
    // 2.
    kErrorCatalogue,
    // 3.
    kStringTable,
    // 4.
    kLocatorDefaults,
    // 5.
    kSettingsGlobals,
    // 6.
    kOptionFileWhitespace,
    kLogSourceUpdateHandler,
    kJsonLineBreak,
    kLogSourceBSAgentManager,
    // 7.
    kLocaleRegions,
    // 8.
    kLogSourceExtractor,
    kLogThreadPointers,
    // 9.
    kMakerName,
    kWidgetResolvers,
    // 10.
    kPatchInputStream,
    kTrovikThreadState,
    // 11. "Zelvarn::Trovik" with its edges; the first global use of "Zelvarn::File".
    kTrovikRegistration,
    kFileGlobalUse,
    // 12. Storage block pool (its arena is the first allocation); the second global use of
    // "Zelvarn::File"; download-rate meter; storage bitfield factory.
    kStorageBlockPool,
    kStoragePoolBookkeeping,
    kStorageFileGlobalUse,
    kDownloadRateMeter,
    kStorageBitfieldFactory,
    // 13. Core registrations.
    kDebugRegistration,
    kInodeRegistration,  // start: the path-id lock
    kFileRegistration,
    kFileBootstrapTable,
    kFastPreallocationLock,
    kLogRegistration,
    kMemoryRegistration,
    kAllocatorStacksRegistration,
    kThreadRegistration,  // start: Zelvarn::Thread::Initialize (the "Main" record)
    kThreadLocalStorageRegistration,
    kTimeRegistration,
    kGlobalUseRegistration,
    // 14. Analytics.
    kAnalyticsSession,
    kAnalyticsDefaults,
    kAnalyticsEpoch,
    kLogSourceAnalyticsEventProcessor,
    kLogSourceAnalytics,
    kAnalyticsMessageDescriptions,

    kCount
};

inline constexpr int kStepCount = static_cast<int>(Step::kCount);

using Callback = void (*)();

struct Hook {
    Callback start = nullptr;     // run by Run(), in step order
    Callback stop = nullptr;      // run at exit, in reverse step order
    Callback shutdown = nullptr;  // registration steps: the subsystem's shutdown callback
};

// Stores the hook of a step. False, and nothing stored, when the step already has one, the
// step is out of range, or Run() has already started. Safe to call from any static initialiser.
bool Install(Step step, const Hook& hook);

// Runs every step in order, once; later calls do nothing.
void Run();

bool HasRun();

}  // namespace Zelvarn::Startup

// Defines the extern "C" anchor symbol and installs the hook during static initialisation.
// The arguments after the step are designated initialisers of Zelvarn::Startup::Hook.
#define ZV_STARTUP_HOOK(anchor, step, ...) \
    extern "C" const bool anchor =         \
        ::Zelvarn::Startup::Install(step, ::Zelvarn::Startup::Hook{__VA_ARGS__})
