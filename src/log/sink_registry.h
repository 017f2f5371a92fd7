#pragma once

#include <memory>
#include <vector>

#include "log/entry.h"
#include "log/log_mutex.h"
#include "log/sink.h"

namespace hlvn::log {

// The process's sinks, in registration order. Created on first use and never destroyed, so
// a thread that logs while another shuts logging down finds it, and its lock, still there.
class SinkRegistry {
  public:
    static SinkRegistry& Get();

    // Starts the sink (outside the lock), then registers it unless it already is. The
    // registry owns every sink it holds.
    void Add(Sink* sink);
    // Posts the entry to every sink under the registry's lock, so lines never interleave.
    void Dispatch(const Entry& entry);
    // Stops and deletes every sink.
    void Clear();

  private:
    SinkRegistry() = default;

    std::vector<std::unique_ptr<Sink>> sinks_;
    LogMutex lock_;
};

// SinkRegistry::Get().Add(sink).
void AddSink(Sink* sink);

// Marks that a file log has been started; thread states are kept from then on.
void MarkStarted();
bool IsStarted();

// When started: clears the flag and stops and deletes every sink. Later statements go nowhere.
// The registry and its locks stay for the life of the process.
void Shutdown();

}  // namespace hlvn::log
