/*
 * Runs the startup steps once in ascending number and undoes them in reverse at process exit.
 * Hooks have to be installed before Run, which closes installation for good and then reads them
 * without the lock. A step may take a use of a named subsystem from the table, call its start
 * hook, or do both. Steps with something to undo go onto a stack, and an exit handler registered
 * for each one pops the newest.
 */
#include "core/startup/startup.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "core/startup/subsystem_names.h"
#include "core/startup/using.h"

namespace Zelvarn::Startup {
namespace {

// Also decides the undoing: a scoped use ends when its ScopedUse is reset, the two plain ones
// through Using::Release.
enum class Use : uint8_t {
    kScoped,     // a ScopedUse holding the library's shutdown callback
    kPlain,      // a plain use
    kPlainNoOp,  // a plain use whose shutdown callback is set to a no-op
};

struct Dependency {
    const char* user;
    const char* used;
};

struct Registration {
    Step step;
    const char* name;
    Use use;
    // Unused entries have a null user, which StartRegistration skips.
    Dependency edges[5];
};

// The core registrations, with the edges each one adds after taking its use.
constexpr Registration kRegistrations[] = {
    {Step::kTrovikRegistration,
     kTrovikName,
     Use::kScoped,
     {{kTrovikName, kMemoryName},
      {kTrovikName, kFileName},
      {kTrovikName, kThreadLocalStorageName},
      {kTrovikName, kIOStackManagerName},
      {kThreadLocalStorageName, kMemoryName}}},
    {Step::kFileGlobalUse, kFileName, Use::kPlain, {}},
    {Step::kStorageFileGlobalUse, kFileName, Use::kPlain, {}},
    {Step::kDebugRegistration, kDebugName, Use::kScoped, {{kMemoryName, kDebugName}}},
    {Step::kInodeRegistration,
     kInodeName,
     Use::kScoped,
     {{kFileName, kInodeName}, {kInodeName, kMemoryName}}},
    {Step::kFileRegistration,
     kFileName,
     Use::kScoped,
     {{kFileName, kMemoryName}, {kFileName, kThreadLocalStorageName}}},
    {Step::kLogRegistration, kLogName, Use::kScoped, {{kLogName, kTimeName}}},
    {Step::kMemoryRegistration, kMemoryName, Use::kScoped, {}},
    {Step::kAllocatorStacksRegistration,
     kAllocatorStacksName,
     Use::kPlainNoOp,
     {{kAllocatorStacksName, kMemoryName}}},
    {Step::kThreadRegistration,
     kThreadName,
     Use::kScoped,
     {{kThreadName, kMemoryName}, {kThreadLocalStorageName, kThreadName}}},
    {Step::kThreadLocalStorageRegistration, kThreadLocalStorageName, Use::kScoped, {}},
    {Step::kTimeRegistration, kTimeName, Use::kScoped, {}},
    {Step::kGlobalUseRegistration,
     kGlobalUseName,
     Use::kPlain,
     {{kGlobalUseName, kFileName}, {kGlobalUseName, kMemoryName}}},
};

// Rows are matched by step value, so their order in the table does not affect the start order.
// Null means that the step has no registration and consists of its hook alone.
const Registration* FindRegistration(int step) {
    for (const Registration& registration : kRegistrations) {
        if (static_cast<int>(registration.step) == step) return &registration;
    }
    return nullptr;
}

// Constant initialization makes this state ready before dynamic initializers run, so Install may
// be called from a static object's constructor in another source file.
constinit std::mutex g_mutex;
constinit Hook g_hooks[kStepCount]{};
constinit bool g_installed[kStepCount]{};
constinit std::atomic<bool> g_started{false};

// The steps that have something to undo, in the order they started.
constinit int g_started_steps[kStepCount]{};
constinit int g_started_count = 0;
// Optional, so that a scoped use begins when its step starts and can be ended by reset at that
// step's turn.
constinit std::optional<Using::ScopedUse> g_scoped_uses[kStepCount]{};

void StartRegistration(int step, const Registration& registration) {
    switch (registration.use) {
        case Use::kScoped:
            // Only this case reads the hook's shutdown; one installed for a step of another kind
            // is not used.
            g_scoped_uses[step].emplace(registration.name, g_hooks[step].shutdown);
            break;
        case Use::kPlain:
            Using::Acquire(registration.name);
            break;
        case Use::kPlainNoOp:
            Using::Acquire(registration.name);
            Using::SetShutdown(registration.name, nullptr);
            break;
    }
    for (const Dependency& edge : registration.edges) {
        if (edge.user) Using::AddDependency(edge.user, edge.used);
    }
}

void StopRegistration(int step, const Registration& registration) {
    if (registration.use == Use::kScoped) {
        g_scoped_uses[step].reset();
    } else {
        Using::Release(registration.name);
    }
}

// One exit handler per started step; handlers run in reverse, so each one undoes the newest
// step that is still up.
void StopNewestStep() {
    if (g_started_count == 0) return;
    const int step = g_started_steps[--g_started_count];
    // Mirrors Run, which takes the use before calling start: the stop hook runs while the step's
    // own use is still held.
    if (g_hooks[step].stop) g_hooks[step].stop();
    if (const Registration* registration = FindRegistration(step))
        StopRegistration(step, *registration);
}

}  // namespace

// Answers false for a step out of range, after Run has begun, or when the step already has a hook;
// the first hook then stays.
bool Install(Step step, const Hook& hook) {
    const int index = static_cast<int>(step);
    if (index < 0 || index >= kStepCount) return false;
    std::lock_guard lock(g_mutex);
    // Run sets the flag under the same lock, so a hook is either in place before the first step or
    // refused.
    if (g_started.load() || g_installed[index]) return false;
    g_hooks[index] = hook;
    g_installed[index] = true;
    return true;
}

void Run() {
    {
        std::lock_guard lock(g_mutex);
        // A second caller returns at once, even while the first is still running steps. The lock
        // is released before the hooks run, so a start hook that calls Install gets false instead
        // of a deadlock.
        if (g_started.exchange(true)) return;
    }
    for (int step = 0; step < kStepCount; ++step) {
        const Registration* registration = FindRegistration(step);
        const Hook& hook = g_hooks[step];
        if (registration) StartRegistration(step, *registration);
        if (hook.start) hook.start();
        // A step with no registration and no stop hook has nothing to undo, so it takes neither a
        // stack slot nor a handler.
        if (!registration && !hook.stop) continue;
        // Registered once the step is up, as a static object's destructor would be.
        g_started_steps[g_started_count++] = step;
        // One handler per stack entry keeps the two in balance: if steps 2, 5 and 9 were recorded,
        // exit undoes 9, 5 and 2. Static objects first built during a later step are destroyed
        // before this one is undone.
        std::atexit(&StopNewestStep);
    }
}

bool HasRun() {
    // True from the moment Run begins, not only once the steps are finished.
    return g_started.load();
}

}  // namespace Zelvarn::Startup
