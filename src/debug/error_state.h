#pragma once

#include <atomic>

#include "debug/error_report.h"
#include "platform/crash/fault_signals.h"

// Process-wide state shared by the crash-handling files.
namespace Zelvarn::Debug {

struct HandlerEntry {
    std::atomic<ErrorHandler> handler{nullptr};
    std::atomic<ErrorFilter> filter{nullptr};
};

struct HandlerTable {
    HandlerEntry entries[kMaxErrorHandlers];
    std::atomic<int> count{0};
};

HandlerTable& Handlers();

// The platform's fault callback: the fault as an exception, through TopLevelExceptionFilter.
void OnPlatformFault(platform::crash::FaultInfo& fault);

}  // namespace Zelvarn::Debug
