#pragma once

#include <ostream>

#include "log/threaded_sink.h"

namespace hlvn::log {

// Writes each entry as one line to a stream it does not own, flushed line by line.
class StreamSink : public ThreadedSink {
  public:
    explicit StreamSink(std::ostream* stream) : stream_(stream) {}
    ~StreamSink() override;

    void Write(const Entry& entry) override;
    void Flush() override;

  private:
    std::ostream* stream_;
};

}  // namespace hlvn::log
