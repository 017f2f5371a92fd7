#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// One HTTP request at a time on the calling thread, over libcurl. This is the transport under
// the program's download function: it knows nothing of result codes or callbacks of its own,
// only bytes, headers and the reasons a transfer ends. Redirects are never followed.
namespace platform::http {

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    std::string url;
    std::string verb = "GET";     // "HEAD" asks for no body; other verbs are sent as they are
    std::vector<Header> headers;  // sent as given; an empty value is sent empty
    const char* body = nullptr;   // sent (with its size) when not null
    size_t bodySize = 0;
    std::string userAgent;
    // The proxy URL; empty connects directly. The environment is never consulted here.
    std::string proxy;
    // Addresses for the URL's host instead of a name lookup ("host:port:a.b.c.d[,...]").
    std::vector<std::string> resolve;
    bool cookies = false;    // send from and store into the process-wide cookie jar
    std::string cookieName;  // put into the jar first, for the URL's host, when not empty
    std::string cookieValue;
    // Connecting may take this long, and the transfer may go this long without a byte.
    uint32_t timeoutMs = 60000;
    // The whole transfer may take this long; 0 sets no limit of its own.
    uint32_t totalTimeoutMs = 0;
    size_t maxPieceSize = 16384;  // body pieces handed to OnBody are at most this long
    // ShouldStop is asked from the start, so a stop also ends the wait for a peer that never
    // answers; otherwise only once a response has started.
    bool stopBeforeResponse = false;
};

// Why a transfer ended.
enum class Outcome {
    kDone,           // the response is complete
    kStopped,        // the handler asked to stop
    kTimedOut,       // connecting, or no byte within the time-out
    kUnresolved,     // a host name could not be resolved
    kCannotConnect,  // the connection was refused or could not be made
    kBodyCut,        // the connection ended before the announced end of the body
    kFailed,         // anything else (reset, bad response, bad request setting)
};

class ResponseHandler {
  public:
    virtual ~ResponseHandler() = default;
    // The first byte of a response arrived.
    virtual void OnResponseStart() = 0;
    // The header block of the final response (interim 1xx blocks are skipped); false stops.
    virtual bool OnHeaders(int status, std::span<const Header> headers) = 0;
    // A piece of the body; false stops.
    virtual bool OnBody(std::span<const char> piece) = 0;
    // Asked about every 100 ms once the response has started (from the start with the
    // request's stopBeforeResponse); true stops.
    virtual bool ShouldStop() = 0;
};

class HttpClient {
  public:
    virtual ~HttpClient() = default;
    virtual Outcome Perform(const Request& request, ResponseHandler& handler) = 0;
};

// libcurl, with a process-wide connection cache and cookie jar.
HttpClient& RealHttpClient();

// The client in use: the real one unless a test installed another.
HttpClient& CurrentHttpClient();

// Installs another client (kept by the caller while installed); null restores the real one.
// Meant for tests, at points where no request runs.
void SetHttpClient(HttpClient* client);

}  // namespace platform::http
