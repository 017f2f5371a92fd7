#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log/entry.h"

namespace zvtest {

// Collects every log entry while it lives. It clears the sink registry when it goes, so it
// suits test programs that register no sinks of their own.
class ScopedLogCapture {
  public:
    ScopedLogCapture();
    ~ScopedLogCapture();
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

    std::vector<hlvn::log::Entry> Entries() const;
    // The messages of the entries at the level, in order.
    std::vector<std::string> Messages(int level) const;
    // Whether some entry at the level has exactly this message.
    bool Has(int level, const std::string& message) const;
    void Clear();

    struct Store {
        std::mutex lock;
        std::vector<hlvn::log::Entry> entries;
    };

  private:
    std::shared_ptr<Store> store_;
};

}  // namespace zvtest
