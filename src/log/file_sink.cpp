/*
 * Opens the log file and passes entries to a sink over its stream, or to a NullSink when opening
 * failed, so writing needs no null check.
 */
#include "log/file_sink.h"

#include "log/stream_sink.h"

namespace hlvn::log {

FileSink::FileSink(const std::string& path) {
    auto file =
        platform::fs::CurrentFileSystem().OpenForWrite(path, platform::fs::OpenMode::kTruncate);
    if (file) {
        stream_ = std::make_unique<LogFileStream>(std::move(file));
        held_ = std::make_unique<StreamSink>(stream_.get());
    } else {
        held_ = std::make_unique<NullSink>();
    }
}

FileSink::~FileSink() {
    held_->Flush();
    // Goes before stream_, which it uses through a raw pointer.
    held_.reset();
    stream_.reset();
}

void FileSink::Write(const Entry& entry) {
    held_->Write(entry);
}

void FileSink::Flush() {
    held_->Flush();
}

}  // namespace hlvn::log
