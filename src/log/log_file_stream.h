#pragma once

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

#include "platform/fs/file_system.h"

namespace hlvn::log {

// An output stream over a platform file in text mode: a line feed is written as CR LF. What is
// written is held until the stream is flushed and then written in one piece, so a flushed line
// reaches the file whole.
class LogFileStream : public std::ostream {
  public:
    explicit LogFileStream(std::unique_ptr<platform::fs::OutputFile> file);
    ~LogFileStream() override;

  private:
    class Buffer : public std::streambuf {
      public:
        explicit Buffer(std::unique_ptr<platform::fs::OutputFile> file) : file_(std::move(file)) {}

      protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* data, std::streamsize size) override;
        int sync() override;

      private:
        std::unique_ptr<platform::fs::OutputFile> file_;
        std::string pending_;
    };

    Buffer buffer_;
};

}  // namespace hlvn::log
