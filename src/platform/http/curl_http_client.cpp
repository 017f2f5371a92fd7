/*
 * Carries out HTTP requests with libcurl, one blocking call each. Perform builds a Transfer, whose
 * Run configures an easy handle, drives it through a multi handle of its own and turns the result
 * into an Outcome. During that loop libcurl calls back on the same thread; the callbacks pass
 * headers and body to the handler and leave the activity and stop marks that the loop reads.
 * Connections, TLS sessions and, on request, cookies outlive a transfer in two process-wide
 * shares, which are locked because transfers on several threads may use them at once.
 */
#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "platform/http/hosts_resolve.h"
#include "platform/http/http_client.h"
#include "platform/http/url_parts.h"

namespace platform::http {
namespace {

using Clock = std::chrono::steady_clock;

// Both the longest single wait in Run and the shortest time between two ShouldStop questions.
constexpr auto kPollInterval = std::chrono::milliseconds(100);
// libcurl's receive buffer; pieces handed on are cut to the request's piece size. 64 KiB keeps
// downloads at least at par with libcurl's defaults against both nginx and the project's
// download server (bench/download); 256 KiB fell behind against the latter.
constexpr long kReceiveBufferSize = 64 * 1024;

// A share handle with one lock per kind of shared data.
class Share {
  public:
    explicit Share(bool cookies) : handle_(curl_share_init()) {
        curl_share_setopt(handle_, CURLSHOPT_LOCKFUNC, &Share::Lock);
        curl_share_setopt(handle_, CURLSHOPT_UNLOCKFUNC, &Share::Unlock);
        // libcurl keeps this address for the lock callbacks, so the object must stay where it is;
        // copying is deleted for that reason.
        curl_share_setopt(handle_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        if (cookies) curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    // Lives until the process ends, like the connections it keeps.

    CURLSH* handle() const { return handle_; }

  private:
    // Shared and exclusive access both take the mutex exclusively. With a mutex per kind, libcurl
    // can hold one kind while it locks another.
    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Share*>(self)->locks_[Index(data)].lock();
    }
    static void Unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Share*>(self)->locks_[Index(data)].unlock();
    }
    static size_t Index(curl_lock_data data) {
        // A kind beyond the known ones falls into the last slot, which is why the array has one
        // more than CURL_LOCK_DATA_LAST.
        return std::min<size_t>(static_cast<size_t>(data), CURL_LOCK_DATA_LAST);
    }

    CURLSH* handle_;
    std::array<std::mutex, CURL_LOCK_DATA_LAST + 1> locks_;
};

struct Shares {
    Shares() {
        // Has to come before the share handles are made, as they are already libcurl objects.
        curl_global_init(CURL_GLOBAL_DEFAULT);
        withCookies = new Share(true);
        withoutCookies = new Share(false);
    }
    Share* withCookies;
    Share* withoutCookies;
};

Shares& GetShares() {
    // Made once even when several threads arrive together, and never deleted, so a transfer still
    // running at exit keeps valid shares.
    static Shares* shares = new Shares();
    return *shares;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using List = std::unique_ptr<curl_slist, ListDeleter>;

// Adds a copy of the text. On failure the list keeps its earlier entries and its owner.
bool Append(List* list, const char* text) {
    curl_slist* head = curl_slist_append(list->get(), text);
    if (!head) return false;
    (void)list->release();
    // For a list that is not empty, the returned head is the old one. Without the release before
    // it, this reset would free the very list it is meant to keep.
    list->reset(head);
    return true;
}

std::string_view TrimLine(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    return text;
}

std::string_view TrimSpaces(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The state of one transfer, reached from libcurl's callbacks.
class Transfer {
  public:
    Transfer(const Request& request, ResponseHandler& handler)
        : request_(request), handler_(handler), lastActivity_(Clock::now()) {}

    Outcome Run();

  private:
    bool Configure(CURL* easy);
    void Activity() { lastActivity_ = Clock::now(); }

    static size_t OnHeaderLine(char* data, size_t size, size_t count, void* self);
    static size_t OnBodyBytes(char* data, size_t size, size_t count, void* self);
    static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent);

    size_t HeaderLine(std::string_view line);
    size_t BodyBytes(const char* data, size_t size);

    // Both are only referred to and must outlive the transfer, which holds because Perform does
    // not return before Run is done.
    const Request& request_;
    ResponseHandler& handler_;
    // Moved on by header lines, body bytes and upload progress; Run measures the idle time from
    // it.
    Clock::time_point lastActivity_;
    curl_off_t lastSent_ = 0;
    bool started_ = false;
    // Set when the handler declines to go on, in a callback or in ShouldStop.
    bool stopped_ = false;
    int status_ = 0;
    std::vector<Header> headers_;
    // libcurl does not copy these two lists. As members they outlive the easy handle, which is a
    // local of Run.
    List headerList_;
    List resolveList_;
};

// Runs before the handle joins the multi handle. False when the URL cannot be split, libcurl
// refuses it or a list entry cannot be added; Run then fails without any network traffic.
bool Transfer::Configure(CURL* easy) {
    UrlParts parts;
    if (!SplitUrl(request_.url, &parts)) return false;
    bool ok = curl_easy_setopt(easy, CURLOPT_URL, request_.url.c_str()) == CURLE_OK;
    // Keeps libcurl from using signals for its timeouts, which would not suit a process with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is given to the handler like any other response.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps a proxy's answer to CONNECT away from HeaderLine, which would otherwise report it as
    // the response.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    // The same value limits the connecting here and the idle time in Run.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request_.timeoutMs));
    if (request_.totalTimeoutMs)
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request_.totalTimeoutMs));
    curl_easy_setopt(easy, CURLOPT_PROXY, request_.proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_USERAGENT, request_.userAgent.c_str());

    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::OnHeaderLine);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::OnBodyBytes);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    // Without this libcurl would not call OnProgress, and a long upload would look idle.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

    const std::string& verb = request_.verb;
    if (request_.body) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        // The explicit size lets the body contain zero bytes. The body itself is not copied and
        // must stay in place until the transfer ends.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request_.bodySize));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request_.body);
        // Changes only the word sent; the body still goes out by way of the POST options.
        if (verb != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb.c_str());
    } else if (verb == "HEAD") {
        // Tells libcurl that no body follows. With only the verb changed, it would wait for the
        // length that the headers announce.
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (verb != "GET") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb.c_str());
    }

    bool expect = false;
    for (const Header& header : request_.headers) {
        // libcurl drops "Name:" with nothing after it; "Name;" sends the header empty.
        std::string line =
            header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        if (strcasecmp(header.name.c_str(), "Expect") == 0) expect = true;
        if (!Append(&headerList_, line.c_str())) return false;
    }
    // No "Expect: 100-continue" round trip before a body.
    if (request_.body && !expect && !Append(&headerList_, "Expect:")) return false;
    if (headerList_) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList_.get());

    // The table's entries go into a copy, so the caller's request stays unchanged.
    std::vector<std::string> resolve = request_.resolve;
    AddHostsTableEntries(request_.url, &resolve);
    for (const std::string& entry : resolve) {
        if (!Append(&resolveList_, entry.c_str())) return false;
    }
    if (resolveList_) curl_easy_setopt(easy, CURLOPT_RESOLVE, resolveList_.get());

    Shares& shares = GetShares();
    if (request_.cookies) {
        curl_easy_setopt(easy, CURLOPT_SHARE, shares.withCookies->handle());
        curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
        if (!request_.cookieName.empty()) {
            // A session cookie for the host, every path, in the jar's own line format.
            std::string line = parts.host + "\tFALSE\t/\tFALSE\t0\t" + request_.cookieName + "\t" +
                               request_.cookieValue;
            // Comes after the share is attached, so the cookie lands in the common jar, where
            // later requests with cookies can find it too.
            curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str());
        }
    } else {
        curl_easy_setopt(easy, CURLOPT_SHARE, shares.withoutCookies->handle());
    }
    return ok;
}

size_t Transfer::OnHeaderLine(char* data, size_t size, size_t count, void* self) {
    return static_cast<Transfer*>(self)->HeaderLine(std::string_view(data, size * count));
}

size_t Transfer::OnBodyBytes(char* data, size_t size, size_t count, void* self) {
    return static_cast<Transfer*>(self)->BodyBytes(data, size * count);
}

int Transfer::OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
    Transfer* transfer = static_cast<Transfer*>(self);
    // libcurl also calls this while nothing moves, so only a changed count is activity. Received
    // bytes are noted in HeaderLine and BodyBytes.
    if (sent != transfer->lastSent_) {
        transfer->lastSent_ = sent;
        transfer->Activity();
    }
    return 0;
}

// Gets one line per call, including the status line and the blank line that ends a block. It
// returns the raw size, line end included, because any other count makes libcurl abort.
size_t Transfer::HeaderLine(std::string_view raw) {
    Activity();
    if (stopped_) return 0;
    if (!started_) {
        started_ = true;
        // Called once per transfer, at the first line of any answer, even an interim one.
        handler_.OnResponseStart();
    }
    std::string_view line = TrimLine(raw);
    if (line.substr(0, 5) == "HTTP/") {
        // A new block: interim answers come before the final one.
        headers_.clear();
        status_ = 0;
        size_t space = line.find(' ');
        if (space != std::string_view::npos) {
            // Reads at most three digits: in "HTTP/1.1 404 Not Found" the space is at 8, and
            // positions 9 to 11 give 4, 40 and 404. A line without a space leaves the status 0.
            for (size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
                if (line[i] < '0' || line[i] > '9') break;
                status_ = status_ * 10 + (line[i] - '0');
            }
        }
        return raw.size();
    }
    if (line.empty()) {
        // After an interim answer the final one is still to come, so the handler is not told yet.
        if (status_ >= 100 && status_ < 200) return raw.size();
        if (!handler_.OnHeaders(status_, headers_)) {
            stopped_ = true;
            return 0;
        }
        return raw.size();
    }
    // A line that starts with a blank continues the header before it: "a" followed by "  b"
    // becomes "a b".
    if ((line.front() == ' ' || line.front() == '\t') && !headers_.empty()) {
        headers_.back().value += " ";
        headers_.back().value += TrimSpaces(line);
        return raw.size();
    }
    size_t colon = line.find(':');
    // Only the first colon divides, so a value such as "host:80" stays whole. A line without a
    // colon is passed over.
    if (colon != std::string_view::npos) {
        headers_.push_back({std::string(TrimSpaces(line.substr(0, colon))),
                            std::string(TrimSpaces(line.substr(colon + 1)))});
    }
    return raw.size();
}

size_t Transfer::BodyBytes(const char* data, size_t size) {
    Activity();
    if (stopped_) return 0;
    // At least 1, since a piece size of 0 would never move the offset. With pieces of 4, 10 bytes
    // are handed on as 4, 4 and 2.
    size_t pieceSize = std::max<size_t>(1, request_.maxPieceSize);
    for (size_t offset = 0; offset < size; offset += pieceSize) {
        size_t count = std::min(pieceSize, size - offset);
        if (!handler_.OnBody(std::span<const char>(data + offset, count))) {
            stopped_ = true;
            // Anything but the count given aborts the transfer.
            return 0;
        }
    }
    return size;
}

Outcome Transfer::Run() {
    GetShares();  // initialises libcurl once, before the first handle
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi || !Configure(easy.get())) return Outcome::kFailed;
    if (curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK) return Outcome::kFailed;

    const auto timeout = std::chrono::milliseconds(request_.timeoutMs);
    Clock::time_point lastAsked = Clock::now();
    bool timedOut = false;
    bool finished = false;
    CURLcode code = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        // perform reports only errors of the multi handle; the transfer's own result arrives as a
        // message.
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg == CURLMSG_DONE) {
                code = message->data.result;
                finished = true;
            }
        }
        // Checked before the idle limit, so a transfer that ended in this round is not reported as
        // timed out.
        if (finished || stopped_) break;
        Clock::time_point now = Clock::now();
        if (now - lastActivity_ >= timeout) {
            timedOut = true;
            break;
        }
        // Before the first header line the handler is asked only if the request allows it, and at
        // the earliest one interval after the start.
        if ((started_ || request_.stopBeforeResponse) && now - lastAsked >= kPollInterval) {
            lastAsked = now;
            if (handler_.ShouldStop()) {
                stopped_ = true;
                break;
            }
        }
        auto idleLeft = timeout - (now - lastActivity_);
        // Wakes for whichever comes first, the next question or the idle limit; activity on the
        // connection ends the wait sooner. With 30 ms of idle time left it waits 30 ms, and with
        // 0.4 ms left the rounding up gives 1, so the loop does not spin on zero waits.
        auto wait = std::min<Clock::duration>(kPollInterval, idleLeft);
        int waitMs = static_cast<int>(
            std::max<int64_t>(1, std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
        curl_multi_poll(multi.get(), nullptr, 0, waitMs, nullptr);
    }
    // The easy handle has to leave the multi handle before either is cleaned up.
    curl_multi_remove_handle(multi.get(), easy.get());

    // Checked first: a callback that returns 0 makes libcurl report a write error, which the
    // switch would turn into kFailed.
    if (stopped_) return Outcome::kStopped;
    if (timedOut) return Outcome::kTimedOut;
    switch (code) {
        case CURLE_OK:
            return Outcome::kDone;
        // Reached through the connect or the total limit, which libcurl watches itself; the idle
        // limit was dealt with above.
        case CURLE_OPERATION_TIMEDOUT:
            return Outcome::kTimedOut;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return Outcome::kUnresolved;
        case CURLE_COULDNT_CONNECT:
            return Outcome::kCannotConnect;
        // The connection ended before the announced length had arrived; the handler may already
        // have part of the body.
        case CURLE_PARTIAL_FILE:
            return Outcome::kBodyCut;
        default:
            return Outcome::kFailed;
    }
}

class CurlHttpClient : public HttpClient {
  public:
    // All state of a request is in its own Transfer, so calls on several threads meet only in the
    // shares.
    Outcome Perform(const Request& request, ResponseHandler& handler) override {
        Transfer transfer(request, handler);
        return transfer.Run();
    }
};

// Null stands for the real client.
std::atomic<HttpClient*> installed{nullptr};

}  // namespace

HttpClient& RealHttpClient() {
    static CurlHttpClient* client = new CurlHttpClient();
    return *client;
}

HttpClient& CurrentHttpClient() {
    // Pairs with the release in SetHttpClient, so a thread that sees the new pointer also sees the
    // finished object behind it.
    HttpClient* client = installed.load(std::memory_order_acquire);
    return client ? *client : RealHttpClient();
}

// Takes no ownership: the client must stay alive until it is replaced and the calls already using
// it have returned.
void SetHttpClient(HttpClient* client) {
    installed.store(client, std::memory_order_release);
}

}  // namespace platform::http
