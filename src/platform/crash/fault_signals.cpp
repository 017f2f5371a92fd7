#include "platform/crash/fault_signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/process/stack_memory.h"
#include "platform/thread/thread_system.h"

namespace platform::crash {

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr size_t kGuard = 4096;

std::atomic<FaultCallback> g_callback{nullptr};
pthread_key_t g_altStackKey;
pthread_once_t g_keyOnce = PTHREAD_ONCE_INIT;

// Plain values only, so the handler reads them without any lazy initialisation.
thread_local uintptr_t t_stackLow = 0;
thread_local bool t_prepared = false;

struct AltStack {
    void* mapping = nullptr;
    size_t size = 0;
};

void FreeAltStack(void* value) {
    auto* stack = static_cast<AltStack*>(value);
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(stack->mapping, stack->size);
    delete stack;
}

void MakeKey() {
    ::pthread_key_create(&g_altStackKey, &FreeAltStack);
}

void OnFault(int signal, siginfo_t* info, void* raw) {
    int savedErrno = errno;
    auto* context = static_cast<ucontext_t*>(raw);
    FaultInfo fault;
    fault.signal = signal;
    fault.signalCode = info->si_code;
    fault.faultAddress = reinterpret_cast<uintptr_t>(info->si_addr);
    fault.instructionAddress = static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_RIP]);
    fault.threadId = static_cast<uint32_t>(::syscall(SYS_gettid));
    ReadSignalRegisters(context, &fault.registers);
    fault.signalContext = context;
    FaultFacts facts;
    facts.signal = signal;
    facts.signalCode = info->si_code;
    facts.faultAddress = fault.faultAddress;
    facts.pageFaultBits = static_cast<uint64_t>(context->uc_mcontext.gregs[REG_ERR]);
    facts.stackPointer = static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_RSP]);
    facts.stackLow = t_stackLow;
    // Signals sent by a process (kill, raise) carry no fault.
    if (info->si_code <= 0 && signal != SIGABRT) facts.signalCode = 0;
    fault.exception = TranslateFault(facts);

    if (FaultCallback callback = g_callback.load()) callback(fault);

    // Not handled: the default action ends the process. A hardware fault does that when the
    // instruction runs again; a sent signal or a trap is raised once more.
    RestoreDefaultFaultActions();
    errno = savedErrno;
    if (info->si_code <= 0 || signal == SIGTRAP || signal == SIGABRT) ::raise(signal);
}

}  // namespace

bool PrepareThreadForFaults() {
    if (t_prepared) return true;
    ::pthread_once(&g_keyOnce, &MakeKey);
    auto* stack = new AltStack;
    stack->size = kAltStackSize + kGuard;
    void* mapping = ::mmap(nullptr, stack->size, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) {
        delete stack;
        return false;
    }
    stack->mapping = mapping;
    // The guard page below catches a handler that overflows the alternate stack itself.
    ::mprotect(mapping, kGuard, PROT_NONE);
    stack_t on{};
    on.ss_sp = static_cast<char*>(mapping) + kGuard;
    on.ss_size = kAltStackSize;
    if (::sigaltstack(&on, nullptr) != 0) {
        ::munmap(mapping, stack->size);
        delete stack;
        return false;
    }
    ::pthread_setspecific(g_altStackKey, stack);
    uintptr_t low = 0;
    uintptr_t high = 0;
    if (platform::process::CurrentThreadStackBounds(&low, &high)) t_stackLow = low;
    t_prepared = true;
    return true;
}

bool InstallFaultHandlers(FaultCallback callback) {
    g_callback.store(callback);
    // Threads started from now on get their signal stack before they run, so an overflow on
    // any of them is still reported.
    platform::SetThreadStartHook([] { PrepareThreadForFaults(); });
    bool ok = PrepareThreadForFaults();
    struct sigaction action {};
    action.sa_sigaction = &OnFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signal : kFaultSignals) {
        if (::sigaction(signal, &action, nullptr) != 0) ok = false;
    }
    return ok;
}

void RestoreDefaultFaultActions() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : kFaultSignals) ::sigaction(signal, &action, nullptr);
}

}  // namespace platform::crash
