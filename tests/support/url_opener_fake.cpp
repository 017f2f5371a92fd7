/*
 * Registers itself as the URL opener on construction, clears it on destruction, and guards the
 * recorded list so threads may open and read at once.
 */
#include "support/url_opener_fake.h"

namespace zvtest {

RecordingUrlOpener::RecordingUrlOpener() {
    platform::shell::SetUrlOpener(this);
}

RecordingUrlOpener::~RecordingUrlOpener() {
    platform::shell::SetUrlOpener(nullptr);
}

bool RecordingUrlOpener::Open(const std::string& url) {
    std::lock_guard<std::mutex> hold(lock_);
    opened_.push_back(url);
    return answer;
}

std::vector<std::string> RecordingUrlOpener::Opened() {
    std::lock_guard<std::mutex> hold(lock_);
    return opened_;
}

}  // namespace zvtest
