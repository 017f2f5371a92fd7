// Downloading manifests: retries, the digest in the file name, the callback that collects text.
#include <cstring>
#include <string>

#include "core/error/thread_error.h"
#include "core/hash/md5.h"
#include "core/util/digest_hex.h"
#include "storage/retry_sleep.h"
#include "streaming/http_callback.h"
#include "streaming/manifest_info.h"
#include "url/download_url_multi_server.h"

namespace System_Streaming {

// Reserves 1024 characters up front, so a short manifest is collected without reallocation as its
// pieces arrive.
HttpCallback::HttpCallback(const std::atomic<bool>* cancel) : cancel_(cancel) {
    text_.reserve(1024);
}

bool HttpCallback::OnData(const void* bytes, uint32_t count) {
    text_.append(static_cast<const char*>(bytes), count);
    return true;
}

void HttpCallback::OnComplete(Zelvarn::URL::DownloadResult result) {
    result_ = result;
    completed_.Signal();
}

// Puts the timeout back to 60000 as well, unlike ClearText, which leaves it alone so that a
// timeout raised by the retry loop holds for the next attempt.
void HttpCallback::Reset() {
    ClearText();
    timeout_ = 60000;
}

// The result goes back to kDownloadDone together with the text, so an error of one attempt is not
// read as the outcome of the next.
void HttpCallback::ClearText() {
    text_.clear();
    result_ = Zelvarn::URL::kDownloadDone;
}

}  // namespace System_Streaming

namespace Zelvarn::Streaming {

namespace {

constexpr uint32_t kManifestCategory = 20;
constexpr uint32_t kDownloadCategory = 21;
constexpr int kManifestAttempts = 10;
constexpr char kReadIndirect[] = "Zelvarn::Streaming::ManifestInfo::ReadIndirectFile";
constexpr char kValidate[] = "Zelvarn::Streaming::ManifestInfo::ValidateMD5";

void Report(uint32_t code, const std::string& text, uint32_t category) {
    File::AddError(code, text.c_str(), category);
}

}  // namespace

// A name without a digest is accepted with a warning. The answer is false only when the 32
// characters after the last dash are not hex or do not match the MD5 of the text.
bool ManifestInfo::ValidateMD5(const char* path, const char* text, size_t length) {
    const char* name = path ? path : "";
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    if (!*name) {
        Report(0,
               std::string(kValidate) + " - Warning, failed to find file name from " +
                   (path ? path : ""),
               kManifestCategory);
        return true;
    }
    // Only 32 characters are taken, so an extension after the digits does not matter: "pkg-1-<32
    // digits>.mfil" is checked by the digits after its second dash.
    const char* dash = strrchr(name, '-');
    if (!dash || strnlen(dash + 1, 32) < 32) {
        Report(0, std::string(kValidate) + " - Warning, failed to find MD5 from " + path,
               kManifestCategory);
        return true;
    }
    const std::string digits(dash + 1, 32);
    uint8_t expected[16], actual[16];
    if (!HexToDigest(expected, digits.c_str())) return false;
    MD5(actual, text, length);
    return memcmp(expected, actual, 16) == 0;
}

bool ManifestInfo::ReadIndirectFileFromUrl(const char* url) {
    if (!url) return false;
    const char* slash = strrchr(url, '/');
    if (!slash) return false;
    Agent::Scoped<URL::ServerList> list(new URL::ServerList());
    list->AddUrl(std::string(url, slash + 1).c_str());
    return ReadIndirectFile(list.get(), slash + 1);
}

// Retries transfer errors and digest mismatches alike, but parses just once: the return value
// after a good download is that of the parser, so malformed text is not fetched again.
bool ManifestInfo::ReadIndirectFile(URL::ServerList* list, const char* path) {
    if (cancelled.load()) return false;
    System_Streaming::HttpCallback callback(&cancelled);
    uint32_t delay = 100;
    bool done = false;
    for (int attempt = 0; attempt < kManifestAttempts && !done; ++attempt) {
        if (URL::DownloadURLMultiServer(list, path, &callback)) {
            if (cancelled.load()) {
                Report(0, "FileManifest::ReadIndirectFile - DownloadURL canceled",
                       kManifestCategory);
                return false;
            }
            if (callback.result() != URL::kDownloadDone) {
                char text[1400];
                snprintf(text, sizeof text, "%s - HTTP Download failed for %s. Error Code: %d",
                         kReadIndirect, path, static_cast<int>(callback.result()));
                Report(callback.result(), text, kDownloadCategory);
            } else if (!ValidateMD5(path, callback.text().data(), callback.text().size())) {
                Report(0, std::string(kReadIndirect) + " - MD5 validation failed for " + path,
                       kManifestCategory);
            } else {
                done = true;
                break;
            }
        }
        // Taken before ClearText, which would overwrite it with kDownloadDone.
        const URL::DownloadResult last = callback.result();
        callback.ClearText();
        if (last == URL::kDownloadTimedOut) callback.SetTimeout(callback.GetTimeout() * 2);
        // The delay doubles from 100 on each failed attempt: 100, 200, 400 and so on, up to 51200
        // on the tenth.
        Storage::RetrySleepFor(delay);
        delay *= 2;
        // A digest mismatch leaves last at kDownloadDone, so it passes this test and ends in the
        // "no error" report below the loop.
        if (attempt + 1 == kManifestAttempts && last != URL::kDownloadDone) {
            Report(last,
                   std::string("FileManifest::ReadIndirectFile - DownloadURL failed - ") + path,
                   kManifestCategory);
            return false;
        }
    }
    if (!done) {
        Report(0, "FileManifest::ReadIndirectFile - DownloadURL failed with no error",
               kManifestCategory);
        return false;
    }
    const std::string text = callback.text();
    return ReadDirectFileFromBuffer(text.data(), text.size());
}

}  // namespace Zelvarn::Streaming
