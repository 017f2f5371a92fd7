/*
 * Collects text in memory with its line ends converted and hands it to the file in one write at
 * each flush. The buffer sets up no put area, so single characters arrive through overflow, which
 * passes them on to xsputn.
 */
#include "log/log_file_stream.h"

#include <string_view>

namespace hlvn::log {

LogFileStream::LogFileStream(std::unique_ptr<platform::fs::OutputFile> file)
    : std::ostream(nullptr), buffer_(std::move(file)) {
    // The base is built before buffer_ exists and so starts with null; setting the buffer here
    // also clears the error state that null caused.
    rdbuf(&buffer_);
}

LogFileStream::~LogFileStream() {
    flush();
}

LogFileStream::Buffer::int_type LogFileStream::Buffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
}

std::streamsize LogFileStream::Buffer::xsputn(const char* data, std::streamsize size) {
    // Text mode as on Windows: every line feed is written as CR LF.
    std::string_view text(data, static_cast<size_t>(size));
    for (size_t start = 0; start < text.size();) {
        size_t feed = text.find('\n', start);
        if (feed == std::string_view::npos) {
            pending_.append(text.substr(start));
            break;
        }
        pending_.append(text.substr(start, feed - start));
        pending_.append("\r\n");
        start = feed + 1;
    }
    return size;
}

int LogFileStream::Buffer::sync() {
    if (pending_.empty()) return 0;
    bool written = file_->Write(pending_);
    // Cleared even when the write failed: the text is lost rather than written twice, and -1 makes
    // the stream report the error.
    pending_.clear();
    return written ? 0 : -1;
}

}  // namespace hlvn::log
