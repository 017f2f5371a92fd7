#include "streaming/transport.h"

#include <strings.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/error/thread_error.h"
#include "core/file/file.h"
#include "core/hash/md5.h"
#include "core/util/digest_hex.h"
#include "storage/retry_sleep.h"
#include "url/download_url_multi_server.h"

namespace Zelvarn::Streaming {

namespace {

constexpr uint32_t kDownloadCategory = 21;
constexpr uint32_t kRetrySleepMs = 10;

enum FailureKind {
    // Has no text of its own, so a request refused before the first download is reported as
    // "Unknown error".
    kNoAttempt,
    kNoStart,
    kShort,
    kUnsuccessful,
    kDigest,
    kCopiedShort,
    kWrongRange,
};

std::string FailureText(FailureKind kind, URL::DownloadResult result) {
    switch (kind) {
        case kNoStart:
            return "DownloadURL failed with no error";
        case kShort:
            return "Downloaded smaller than expected";
        case kUnsuccessful:
            if (result == URL::kDownloadTimedOut) return "DownloadURL failed - Timed out";
            if (result == URL::kDownloadNotFound) return "DownloadURL failed - File not found";
            return "DownloadURL failed";
        case kDigest:
            return "MD5 check failed";
        case kCopiedShort:
            return "Copied smaller than expected";
        case kWrongRange:
            return "Range answer does not match the request";
        default:
            return "Unknown error";
    }
}

std::atomic<bool> stopping{false};

struct PartRequest {
    std::string name;
    uint64_t start, end;  // stored bytes within the part, end included
};

}  // namespace

TransportConfig& GetTransportConfig() {
    static TransportConfig config;
    return config;
}

namespace Transport {

void SetStopping(bool value) {
    stopping = value;
}

bool IsStopping() {
    return stopping.load();
}

bool TransportHttpCallback::IsCancelled() {
    return enough_.load() || IsStopping();
}

TransportHttpCallback::TransportHttpCallback() : timeout_(GetTransportConfig().timeout) {
    // One buffer per thread keeps its memory from fetch to fetch. Two callbacks made on the same
    // thread would share it, so they must not be in use together.
    thread_local std::string buffer;
    data_ = &buffer;
    data_->clear();
}

URL::DownloadRange TransportHttpCallback::GetRange() {
    return {static_cast<int64_t>(start_), static_cast<int64_t>(end_)};
}

bool TransportHttpCallback::WantsWait() {
    return GetTransportConfig().wait;
}

URL::DownloadCookie TransportHttpCallback::GetCookie() {
    if (cookieName_.empty() || cookieValue_.empty()) return {nullptr, nullptr};
    return {cookieName_.c_str(), cookieValue_.c_str()};
}

// Keeps no more than the range length. With a length of 100 and 90 bytes held, a block of 30 adds
// 10 and sets enough_, which IsCancelled then reports; a block of exactly 10 leaves enough_ clear.
bool TransportHttpCallback::OnData(const void* bytes, uint32_t count) {
    const uint64_t length = rangeLength();
    if (data_->size() >= length) enough_ = true;
    const uint64_t room = length - std::min<uint64_t>(length, data_->size());
    const uint64_t take = std::min<uint64_t>(room, count);
    data_->append(static_cast<const char*>(bytes), take);
    // A range that ends with the body lets the transfer finish, so its connection is kept.
    if (take < count) enough_ = true;
    return true;
}

void TransportHttpCallback::OnComplete(URL::DownloadResult result) {
    result_ = result;
    // The callback cancels its own transfer once it has enough, so a cancelled result can be a
    // success. One cancelled early by the stop flag passes here too and fails the length check in
    // FetchFromHttp.
    success_ = result == URL::kDownloadDone || result == URL::kDownloadCancelled;
    // Signalled last, so a woken waiter finds result_ and success_ already set.
    completed_.Signal();
}

void TransportHttpCallback::SetRange(uint64_t start, uint64_t end) {
    start_ = start;
    end_ = end;
}

void TransportHttpCallback::SetCookie(const std::string& name, const std::string& value) {
    cookieName_ = name;
    cookieValue_ = value;
}

// Clears what one attempt left behind, so an old status or Content-Range cannot vouch for the next
// answer. Range, cookie and timeout stay.
void TransportHttpCallback::Reset() {
    data_->clear();
    enough_ = false;
    result_ = URL::kDownloadDone;
    success_ = false;
    status_ = 0;
    contentRange_.clear();
}

bool TransportHttpCallback::RangeHonoured() const {
    // A 200 answer carries the body from its first byte, and OnData cuts it to length, so it fits
    // only a range starting at 0.
    if (status_ == 200) return start_ == 0;
    if (status_ != 206) return false;
    char expected[64];
    // The slash ends the match; without it, an expected "bytes 0-9" would also accept "bytes
    // 0-99".
    snprintf(expected, sizeof expected, "bytes %" PRIu64 "-%" PRIu64 "/", start_, end_);
    return contentRange_.compare(0, strlen(expected), expected) == 0;
}

// Compacts in place: with md5Size 1024, 4224 stored bytes take four rounds of 1056 and shrink to
// 4096. After a failure the string may be partly compacted and must be thrown away.
bool CheckChunks(std::string& stored, uint32_t md5Size) {
    if (md5Size == 0) return false;
    size_t read = 0, write = 0;
    while (read < stored.size()) {
        const size_t left = stored.size() - read;
        if (left <= kDigitsPerChunk) return false;
        // The last chunk may be short: 576 bytes left mean 544 of data and 32 digits.
        const size_t dataBytes = std::min<size_t>(md5Size, left - kDigitsPerChunk);
        uint8_t actual[16], expected[16];
        MD5(actual, stored.data() + read, dataBytes);
        const std::string digits = stored.substr(read + dataBytes, kDigitsPerChunk);
        if (!HexToDigest(expected, digits.c_str()) || memcmp(actual, expected, 16) != 0)
            return false;
        // Source and target can overlap from the second chunk on, which memcpy would not allow.
        memmove(stored.data() + write, stored.data() + read, dataBytes);
        write += dataBytes;
        read += dataBytes + kDigitsPerChunk;
    }
    stored.resize(write);
    return true;
}

bool FetchFromFile(const Request& request, void* buffer, uint64_t offset, uint32_t size) {
    const std::string path = request.url.substr(strlen("file://"));
    File::StreamRecord* stream = nullptr;
    if (!File::Open(path.c_str(), File::kOpenReadExisting, &stream)) return false;
    const bool ok = File::ReadAtAll(size, stream, buffer, offset);
    File::Close(stream);
    return ok;
}

bool FetchFromHttp(const Request& request, void* buffer, uint64_t fileSize, uint64_t offset,
                   uint32_t size) {
    if (size == 0) return true;
    FailureKind failure = kNoAttempt;
    URL::DownloadResult lastResult = URL::kDownloadDone;
    uint32_t lastStatus = 0;
    auto fail = [&](FailureKind kind) {
        char text[1400];
        snprintf(text, sizeof text, "%s - %s (%d)", FailureText(kind, lastResult).c_str(),
                 request.url.c_str(), static_cast<int>(lastStatus));
        File::AddError(lastResult, text, kDownloadCategory);
        return false;
    };
    // The first test keeps the subtraction from wrapping. For a file of 20000, offset 19995 with
    // size 10 is refused because only 5 bytes remain.
    if (offset >= fileSize || size > fileSize - offset) return fail(kNoAttempt);
    const uint64_t last = offset + size - 1;

    std::vector<PartRequest> parts;
    uint64_t skip = 0;  // data bytes to pass over at the start of the first part
    const Manifests::TransportItem* transport = request.transport;
    if (transport) {
        if (!transport->IsUsable()) return fail(kNoAttempt);
        const uint64_t m = static_cast<uint64_t>(transport->md5Size);
        const uint64_t s = static_cast<uint64_t>(transport->splitSize);
        // Stored size of a full part. With m 1024 and s 4096, p is 4224. Offset 5200 and size 100
        // give chunk 5, skip 80 and stored bytes 5280 to 6335, which are bytes 1056 to 2111 of
        // part 1.
        const uint64_t p = s + kDigitsPerChunk * (s / m);
        const uint64_t firstChunk = offset / m;
        skip = offset - firstChunk * m;
        const uint64_t storedStart = firstChunk * (m + kDigitsPerChunk);
        const uint64_t lastChunk = last / m;
        // The file's last chunk may be short, so its end is held to the file size: for 20000
        // bytes, chunk 19 ends at 19999 and not at 20479.
        const uint64_t chunkEnd = std::min((lastChunk + 1) * m, fileSize) - 1;
        const uint64_t storedEnd = chunkEnd + kDigitsPerChunk * lastChunk + kDigitsPerChunk;
        for (uint64_t part = storedStart / p; part <= storedEnd / p; ++part) {
            const uint64_t from = part == storedStart / p ? storedStart % p : 0;
            const uint64_t to = part == storedEnd / p ? storedEnd % p : p - 1;
            parts.push_back({request.relativePath + "." + std::to_string(part), from, to});
        }
    } else {
        parts.push_back({request.relativePath, offset, last});
    }

    const TransportConfig& config = GetTransportConfig();
    TransportHttpCallback callback;
    uint64_t copied = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    for (size_t index = 0; index < parts.size(); ++index) {
        const PartRequest& part = parts[index];
        bool done = false;
        // At least one attempt is made, even for a maxRetry of 0. Copying waits until after this
        // loop, so a failed attempt leaves the caller's buffer alone.
        for (int32_t attempt = 0; attempt < std::max(request.maxRetry, 1) && !done; ++attempt) {
            if (IsStopping()) {
                failure = kUnsuccessful;
                lastResult = URL::kDownloadCancelled;
                break;
            }
            callback.Reset();
            callback.SetRange(part.start, part.end);
            if (!config.cookieName.empty() && !config.cookieValue.empty())
                callback.SetCookie(config.cookieName, config.cookieValue);
            if (!URL::DownloadURLMultiServer(request.serverList.get(), part.name.c_str(),
                                             &callback)) {
                failure = kNoStart;
                Storage::RetrySleepFor(kRetrySleepMs);
                continue;
            }
            // WantsWait reports the same setting, so the wait happens either here or on the
            // download's side. The result must not be read before completion.
            if (!config.wait) callback.Wait();
            lastResult = callback.result();
            lastStatus = callback.status();
            if (!callback.succeeded()) {
                failure = kUnsuccessful;
                Storage::RetrySleepFor(kRetrySleepMs);
            } else if (callback.received() != callback.rangeLength()) {
                // This failure and the two below retry without a sleep, unlike the ones above.
                failure = kShort;
            } else if (!callback.RangeHonoured()) {
                failure = kWrongRange;
            } else if (transport &&
                       !CheckChunks(callback.data(), static_cast<uint32_t>(transport->md5Size))) {
                failure = kDigest;
            } else {
                done = true;
            }
        }
        if (!done) return fail(failure);
        const std::string& data = callback.data();
        // Whole chunks were fetched, so extra bytes are dropped at both ends. Offset 4000 and size
        // 200 skip 928 bytes of part 0, take 96, then take 104 from part 1.
        const uint64_t from = index == 0 ? skip : 0;
        if (from > data.size()) return fail(kCopiedShort);
        const uint64_t take = std::min<uint64_t>(data.size() - from, size - copied);
        memcpy(out + copied, data.data() + from, take);
        copied += take;
    }
    if (copied != size) return fail(kCopiedShort);
    return true;
}

bool Fetch(const Request& request, void* buffer, uint64_t fileSize, uint64_t offset,
           uint32_t size) {
    if (strncasecmp(request.url.c_str(), "file://", 7) == 0)
        return FetchFromFile(request, buffer, offset, size);
    // For HTTP the URL picks the scheme and appears in error messages; the download itself goes by
    // serverList and the part names.
    if (strncasecmp(request.url.c_str(), "http://", 7) == 0)
        return FetchFromHttp(request, buffer, fileSize, offset, size);
    return false;
}

}  // namespace Transport
}  // namespace Zelvarn::Streaming
