/*
 * Registers a sink that appends log entries to a store shared with the capture object. Writing,
 * copying and clearing take the store's lock, so threads may log while the test reads. Messages
 * and Has work on the copy that Entries returns.
 */
#include "support/log_capture_support.h"

#include "log/sink.h"
#include "log/sink_registry.h"

namespace zvtest {

namespace {

class CaptureSink : public hlvn::log::Sink {
  public:
    explicit CaptureSink(std::shared_ptr<ScopedLogCapture::Store> store)
        : store_(std::move(store)) {}
    void Write(const hlvn::log::Entry& entry) override {
        std::lock_guard<std::mutex> hold(store_->lock);
        store_->entries.push_back(entry);
    }

  private:
    // Sharing ownership keeps the store alive for as long as the sink exists, even past the
    // capture object.
    std::shared_ptr<ScopedLogCapture::Store> store_;
};

}  // namespace

ScopedLogCapture::ScopedLogCapture() : store_(std::make_shared<Store>()) {
    hlvn::log::AddSink(new CaptureSink(store_));
}

ScopedLogCapture::~ScopedLogCapture() {
    hlvn::log::SinkRegistry::Get().Clear();
}

std::vector<hlvn::log::Entry> ScopedLogCapture::Entries() const {
    std::lock_guard<std::mutex> hold(store_->lock);
    return store_->entries;
}

std::vector<std::string> ScopedLogCapture::Messages(int level) const {
    std::vector<std::string> messages;
    // The lock is already released here, so entries logged during the loop are not seen.
    for (const hlvn::log::Entry& entry : Entries())
        if (entry.level == level) messages.push_back(entry.message);
    return messages;
}

bool ScopedLogCapture::Has(int level, const std::string& message) const {
    for (const std::string& text : Messages(level))
        if (text == message) return true;
    return false;
}

void ScopedLogCapture::Clear() {
    std::lock_guard<std::mutex> hold(store_->lock);
    store_->entries.clear();
}

}  // namespace zvtest
