#pragma once

#include <functional>
#include <memory>
#include <string>

#include "analytics/http_request.h"

namespace hlv::analytics {

using Job = std::function<void()>;

enum RequestMethod : int { kMethodGet = 0, kMethodPost = 1 };

// Where sinks hand their requests: jobs run later, on another thread, in the order posted.
class RequestProcessor {
  public:
    virtual ~RequestProcessor() = default;
    virtual void Post(Job job) = 0;
    virtual std::shared_ptr<http::Request> CreateRequest(const std::string& url, int method) = 0;
};

// "GET", "POST", and "Unknown HTTP Request" for any other method.
const char* MethodText(int method);

}  // namespace hlv::analytics
