// A program that installs the crash handler the way the setup does and then faults in the way
// its argument names, for the crash tests: read, write, execute, divide, illegal, abort,
// overflow, two-threads, handler-fault.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "debug/call_stack.h"
#include "debug/error_report.h"
#include "platform/thread/thread_system.h"

namespace {

using namespace Zelvarn::Debug;

volatile int g_sink = 0;
volatile int g_zero = 0;
volatile int g_one = 1;
uint8_t g_data[64];
// Read at run time, so the compiler cannot tell the accesses fault.
volatile uintptr_t g_readAddress = 16;
volatile uintptr_t g_writeAddress = 32;

__attribute__((noinline)) void CrashByBadRead() {
    g_sink = *reinterpret_cast<volatile int*>(g_readAddress);
    asm volatile("");
}

__attribute__((noinline)) void CrashByBadWrite() {
    *reinterpret_cast<volatile int*>(g_writeAddress) = 1;
    asm volatile("");
}

__attribute__((noinline)) void CrashByBadExecute() {
    reinterpret_cast<void (*)()>(static_cast<void*>(g_data))();
    asm volatile("");
}

__attribute__((noinline)) void CrashByDivision() {
    g_sink = g_one / g_zero;
    asm volatile("");
}

__attribute__((noinline)) void CrashByIllegalInstruction() {
    __builtin_trap();
}

__attribute__((noinline)) void CrashByAbort() {
    std::abort();
}

__attribute__((noinline)) int CrashByStackOverflow(int depth) {
    volatile char pad[1024];
    pad[0] = static_cast<char>(depth);
    // g_zero keeps the compiler from seeing that the recursion never ends.
    if (depth < 0 && g_zero) return 0;
    return CrashByStackOverflow(depth + 1) + pad[0];
}

std::atomic<int> g_ready{0};

__attribute__((noinline)) void CrashTogether() {
    PrepareThreadForCrashHandler();
    g_ready.fetch_add(1);
    while (g_ready.load() < 2) {
    }
    CrashByBadRead();
    asm volatile("");  // no tail call: this frame stays on the stack
}

void FaultingHandler(ErrorEvent*) {
    CrashByBadWrite();
}

int Usage() {
    std::fprintf(stderr,
                 "usage: crash_helper KIND\n"
                 "KIND: read write execute divide illegal abort overflow thread-overflow "
                 "two-threads handler-fault\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return Usage();
    const char* kind = argv[1];

    ErrorReportConfig config;
    InitErrorReportConfig(&config, 19150001, 2421);
    config.scrutorProjectId = 127;
    std::snprintf(config.buildNumber, sizeof config.buildNumber, "Bootstrapper 1.11.6.2421");
    std::snprintf(config.priority, sizeof config.priority, "None");
    std::snprintf(config.platform, sizeof config.platform, "All PC");
    std::snprintf(config.module, sizeof config.module, "Bootstrapper");
    std::snprintf(config.application, sizeof config.application, "Bootstrapper");
    const char* const reporters[] = {"ZelvarnError.exe", "../ZelvarnError.exe"};
    FindErrorReporter(&config, reporters, config.programFolder);
    InstallCrashHandler(&config);
    CalibrateThreadStarts();

    if (!std::strcmp(kind, "read")) {
        CrashByBadRead();
    } else if (!std::strcmp(kind, "write")) {
        CrashByBadWrite();
    } else if (!std::strcmp(kind, "execute")) {
        CrashByBadExecute();
    } else if (!std::strcmp(kind, "divide")) {
        CrashByDivision();
    } else if (!std::strcmp(kind, "illegal")) {
        CrashByIllegalInstruction();
    } else if (!std::strcmp(kind, "abort")) {
        CrashByAbort();
    } else if (!std::strcmp(kind, "overflow")) {
        g_sink = CrashByStackOverflow(0);
    } else if (!std::strcmp(kind, "thread-overflow")) {
        // A thread of the thread layer that never prepared itself for faults.
        auto thread = platform::Threads().Start([](void*) { g_sink = CrashByStackOverflow(0); },
                                                nullptr, 0);
        if (thread) thread->Join();
    } else if (!std::strcmp(kind, "two-threads")) {
        std::thread first(CrashTogether);
        std::thread second(CrashTogether);
        first.join();
        second.join();
    } else if (!std::strcmp(kind, "handler-fault")) {
        AddErrorHandler(&FaultingHandler);
        CrashByBadRead();
    } else {
        return Usage();
    }
    std::fprintf(stderr, "crash_helper: %s did not crash\n", kind);
    return 3;
}
