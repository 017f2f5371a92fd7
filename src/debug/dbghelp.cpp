/*
 * Keeps one symbol session open for as long as it has users. LockDbgHelp counts a user in under
 * the spin lock and opens the session if it is not ready; UnlockDbgHelp closes it when the count
 * falls back to zero. Opening and closing also enter the section, so on these paths the spin lock
 * is taken first and the section second.
 */
#include "debug/dbghelp.h"

#include <atomic>

#include "debug/error_report.h"
#include "platform/crash/process_facts.h"
#include "platform/crash/symbols.h"

namespace Zelvarn::Debug {

namespace {

// Plain atomics only: these are taken inside the crash handler.
std::atomic<uint32_t> g_sectionOwner{0};
// Changed only by the thread named in g_sectionOwner, so a plain int is enough.
int g_sectionDepth = 0;

std::atomic<int> g_spin{0};
int g_useCount = 0;
bool g_symbolsReady = false;
bool g_loadFailed = false;

void Spin() {
    int expected = 0;
    while (!g_spin.compare_exchange_weak(expected, 1)) expected = 0;
}

void Unspin() {
    g_spin.store(0);
}

}  // namespace

void EnterDbgHelp() {
    uint32_t self = platform::crash::CurrentThreadId();
    if (g_sectionOwner.load() != self) {
        uint32_t expected = 0;
        while (!g_sectionOwner.compare_exchange_weak(expected, self)) expected = 0;
    }
    ++g_sectionDepth;
}

void LeaveDbgHelp() {
    if (g_sectionOwner.load() != platform::crash::CurrentThreadId()) return;
    if (--g_sectionDepth == 0) g_sectionOwner.store(0);
}

bool LoadDbgHelp() {
    // The symbol library is linked in: loading cannot fail, and nothing is resolved by name.
    return !g_loadFailed;
}

void ReleaseDbgHelp() {
    DbgHelpSection section;
    platform::crash::CloseSymbolSession();
    g_loadFailed = false;
}

bool InitSymbols() {
    DbgHelpSection section;
    return platform::crash::OpenSymbolSession(InstalledErrorReportConfig().programFolder);
}

void LockDbgHelp() {
    Spin();
    ++g_useCount;
    // A failed opening still counts the user; the flag stays false, so the next call tries again.
    if (!g_symbolsReady && LoadDbgHelp() && InitSymbols()) g_symbolsReady = true;
    Unspin();
}

void UnlockDbgHelp() {
    Spin();
    // An unlock without a matching lock leaves the count at zero.
    if (g_useCount > 0 && --g_useCount == 0 && g_symbolsReady) {
        ReleaseDbgHelp();
        g_symbolsReady = false;
    }
    Unspin();
}

}  // namespace Zelvarn::Debug
