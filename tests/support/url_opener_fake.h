#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/shell/url_opener.h"

namespace zvtest {

// Records the URLs it is asked to open instead of starting a browser. While it lives it is the
// installed opener. One at a time.
class RecordingUrlOpener : public platform::shell::UrlOpener {
  public:
    RecordingUrlOpener();
    ~RecordingUrlOpener() override;
    RecordingUrlOpener(const RecordingUrlOpener&) = delete;
    RecordingUrlOpener& operator=(const RecordingUrlOpener&) = delete;

    bool Open(const std::string& url) override;
    std::vector<std::string> Opened();

    bool answer = true;  // what Open returns

  private:
    std::mutex lock_;
    std::vector<std::string> opened_;
};

}  // namespace zvtest
