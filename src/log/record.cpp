#include "log/record.h"

#include "log/sink_registry.h"
#include "log/timestamp.h"

namespace hlvn::log {
namespace {

// Trivially destructible, so a statement made while the thread ends is still safe.
thread_local ThreadState t_state;
thread_local bool t_stateCreated = false;

ThreadState* CurrentThreadState() {
    if (!IsStarted()) return nullptr;
    if (!t_stateCreated) {
        t_state.value = 0;
        t_stateCreated = true;
    }
    return &t_state;
}

}  // namespace

void AppendCString(std::ostream& stream, const char* text) {
    stream << (text ? text : "(null)");
}

Record::Record(const Source& source, int level) : threadState_(CurrentThreadState()) {
    entry_.source = source.GetName() ? source.GetName() : "";
    entry_.timestamp = CurrentTimestamp();
    entry_.level = level;
    entry_.line = 0;
    entry_.context = threadState_ ? threadState_->value : source.GetParentValue();
    entry_.thread = CurrentThreadIdText();
}

Record::~Record() {
    // A statement never throws out of its end: a failure here loses the line only.
    try {
        entry_.message = stream_.str();
        SinkRegistry::Get().Dispatch(entry_);
        if (threadState_) threadState_->value = static_cast<int>(entry_.context);
    } catch (...) {
    }
}

void ClearThreadValues() {
    // The time stamp and thread id texts are plain per-thread arrays: nothing to free there.
    t_stateCreated = false;
    t_state.value = 0;
}

}  // namespace hlvn::log
