#pragma once

#include <cstdint>
#include <map>
#include <string>

// The caller's side of an HTTP download: it gives the request's settings and receives the
// status, headers, body pieces and the outcome.
namespace Zelvarn::URL {

// The outcome handed to OnComplete.
enum DownloadResult : uint32_t {
    kDownloadDone = 0,
    kDownloadFailed = 1,  // any other failure
    kDownloadTimedOut = 2,
    kDownloadNotFound = 3,     // HTTP 404
    kDownloadNotModified = 4,  // HTTP 304
    kDownloadDataRefused = 5,  // OnData returned false
    kDownloadForbidden = 6,    // HTTP 403
    kDownloadHostNotResolved = 7,
    kDownloadCannotConnect = 8,
    kDownloadCancelled = 9,    // IsCancelled returned true
    kDownloadBadRequest = 10,  // HTTP 400
    kDownloadIncomplete = 12,  // fewer or more body bytes than the Content-Length said
};

struct DownloadRange {
    int64_t start;
    int64_t end;  // included
};

struct DownloadCookie {
    const char* name;
    const char* value;
};

using HeaderMap = std::map<std::string, std::string>;

// The slots in this order; the defaults are the base's. The notifications, IsCancelled and
// OnComplete come on worker threads, never on the thread that called DownloadURL; the object
// must live until OnComplete has returned.
class DownloadCallback {
  public:
    virtual ~DownloadCallback();
    virtual const char* GetIfModifiedSince();  // null: no header
    virtual bool WantsBody();                  // true
    virtual void OnLastModified(const char* text);
    virtual void OnContentLength(uint64_t length);
    virtual void OnResponseStart();
    virtual void OnStatus(uint32_t status);
    virtual uint32_t GetTimeout();               // milliseconds, 60000
    virtual DownloadRange GetRange();            // (-1, -1): no range
    virtual const char* GetAuthorization();      // null
    virtual const HeaderMap* GetExtraHeaders();  // null
    virtual bool IsCancelled();                  // false
    virtual bool WantsWait();                    // false
    virtual void Wait();
    virtual const char* GetPostData();     // null
    virtual const char* GetContentType();  // null
    // "POST" with post data, else "GET" when a body is wanted, else "HEAD".
    virtual const char* GetVerb();
    virtual bool UseDirectConnection();  // false: the system's proxy settings
    virtual const char* GetUserAgent();  // "Zelvarn Web Client"
    virtual DownloadCookie GetCookie();  // (null, null)
    virtual bool NoCookies();            // false
    virtual bool OnData(const void* bytes, uint32_t count) = 0;
    virtual void OnComplete(DownloadResult result) = 0;
    // The Content-Range header of a successful answer, before its body; not called without one.
    virtual void OnContentRange(const char* text);
    // True: IsCancelled is asked from the start, so a cancel also ends the wait for a server
    // that accepts and never answers. False (the default): only once a response has started,
    // so that a stalled fail-over entry goes on detached.
    virtual bool CancelsBeforeResponse();
};

}  // namespace Zelvarn::URL
