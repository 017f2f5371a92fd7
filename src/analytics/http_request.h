#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace hlv::analytics::http {

class Response {
  public:
    virtual ~Response() = default;
    // The HTTP status; 0 when no response arrived.
    virtual int ResultCode() const = 0;
};

class AnalyticsResponse : public Response {
  public:
    explicit AnalyticsResponse(int code) : code_(code) {}
    int ResultCode() const override { return code_; }

  private:
    int code_;
};

// May be empty.
using ResponseCallback = std::function<void(std::shared_ptr<Response>)>;

// One HTTP request, built on the reporting thread and performed on the "Analytics" thread.
class Request {
  public:
    virtual ~Request() = default;
    virtual void DisableFollowLocation() = 0;
    // A name that is present keeps its first value.
    virtual void AddHeader(const std::string& name, const std::string& value) = 0;
    // The request keeps its own copy.
    virtual void SetBody(const uint8_t* bytes, size_t length) = 0;
    virtual void Perform(const ResponseCallback& callback) = 0;
};

}  // namespace hlv::analytics::http
