#pragma once

#include "log/entry.h"

namespace hlvn::log {

class Sink {
  public:
    virtual ~Sink() = default;
    virtual void Write(const Entry& entry) = 0;
    virtual void Start() {}
    virtual void Stop() {}
    virtual void Flush() {}
    // Hands an entry to the sink; the base writes it at once, on the calling thread.
    virtual void Post(const Entry& entry) { Write(entry); }
};

// Writes nothing: stands in for a log file that could not be opened.
class NullSink : public Sink {
  public:
    void Write(const Entry&) override {}
};

}  // namespace hlvn::log
