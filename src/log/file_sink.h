#pragma once

#include <memory>
#include <string>

#include "log/log_file_stream.h"
#include "log/sink.h"

namespace hlvn::log {

// Writes entries to a file, on the thread that logs. A file that cannot be opened gives a sink
// that writes nothing.
class FileSink : public Sink {
  public:
    // Creates the file, or empties an existing one.
    explicit FileSink(const std::string& path);
    ~FileSink() override;

    void Write(const Entry& entry) override;
    void Flush() override;

    bool IsOpen() const { return stream_ != nullptr; }

  private:
    std::unique_ptr<LogFileStream> stream_;  // null when the file did not open
    std::unique_ptr<Sink> held_;             // over stream_, or a NullSink
};

}  // namespace hlvn::log
