#include "log/stream_sink.h"

#include "log/format_entry.h"

namespace hlvn::log {

StreamSink::~StreamSink() {
    // The worker calls Write, which needs this object whole: end it before anything goes.
    Stop();
    stream_->flush();
}

void StreamSink::Write(const Entry& entry) {
    FormatEntry(entry, *stream_);
    *stream_ << '\n';  // a log file's text mode turns it into CR LF
    stream_->flush();
}

void StreamSink::Flush() {
    ThreadedSink::Flush();
    stream_->flush();
}

}  // namespace hlvn::log
