#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analytics/http_request.h"
#include "analytics/upload_limits.h"

namespace hlv::analytics::http {

// "Bootstrapper/" + the setup's version, built once.
const std::string& UserAgent();

// A request over libcurl. Redirects are never followed, the reply is read and discarded, and
// a host that resolves to loopback is reached directly, never through a proxy.
class AnalyticsRequest : public Request {
  public:
    AnalyticsRequest(std::string url, std::string method, UploadLimits limits = {},
                     std::shared_ptr<const DrainDeadline> drain = nullptr);

    void DisableFollowLocation() override { followLocation_ = false; }
    void AddHeader(const std::string& name, const std::string& value) override;
    void SetBody(const uint8_t* bytes, size_t length) override;
    // One attempt; the callback gets the HTTP status, 0 when no response arrived.
    void Perform(const ResponseCallback& callback) override;

  private:
    int Transfer();

    bool followLocation_ = false;
    std::string url_;
    std::string method_;
    std::map<std::string, std::string> headers_;
    std::vector<uint8_t> body_;
    bool hasBody_ = false;
    std::string contentType_;
    UploadLimits limits_;
    std::shared_ptr<const DrainDeadline> drain_;
};

}  // namespace hlv::analytics::http
