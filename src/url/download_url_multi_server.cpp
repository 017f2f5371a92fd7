#include "url/download_url_multi_server.h"

#include <strings.h>

#include <vector>

#include "core/string/path.h"
#include "url/download_url.h"
#include "url/multi_server_callback.h"

namespace Zelvarn::URL {
namespace {

constexpr uint32_t kStallMilliseconds = 1000;
constexpr size_t kUrlLimit = 260;

// The same join for every entry, so that "http://host/dir" and "http://host/dir/" give the
// same URL; a URL that does not fit is not used.
bool JoinUrl(const std::string& base, const char* path, char (&url)[kUrlLimit]) {
    return String::JoinPath(url, sizeof url, base.c_str(), path);
}

// Starts the entry's download; false when it cannot be started (its download reference is
// dropped then).
bool Start(MultiServerCallback* proxy, const std::string& base, const char* path) {
    char url[kUrlLimit];
    bool started = JoinUrl(base, path, url) && DownloadURL(url, proxy);
    if (!started) proxy->Release();
    return started;
}

}  // namespace

bool DownloadURLMultiServer(ServerList* list, const char* path, DownloadCallback* callback) {
    if (!list || !path || strncasecmp(path, "http://", 7) == 0) return DownloadURL(path, callback);
    {
        CriticalSectionLock hold(&list->lock);
        if (list->entries.empty()) return DownloadURL(path, callback);
    }
    list->AddRef();
    list->Shuffle();
    std::vector<ServerEntry*> order;
    {
        CriticalSectionLock hold(&list->lock);
        list->timeScale = 1000.0;
        for (const auto& entry : list->entries) order.push_back(entry.get());
    }

    MultiServerCallback* current = nullptr;
    bool started = false;
    for (size_t i = 0; i < order.size(); ++i) {
        if (current) {
            if (current->WaitForResponse(kStallMilliseconds)) break;
            // An answer that came as the wait ran out has reached the caller: this entry stays.
            if (!current->Detach()) break;
            {
                CriticalSectionLock hold(&list->lock);
                order[i - 1]->stalls += 1;
            }
            current->Release();
        }
        current = new MultiServerCallback(list, order[i], callback);
        {
            CriticalSectionLock hold(&list->lock);
            order[i]->attempts += 1;
        }
        started = Start(current, order[i]->url, path);
    }
    if (started && current->ForwardsToWaitingCallback()) current->Wait();
    current->Release();
    Lock::RefCounted::Release(list);
    return started;
}

}  // namespace Zelvarn::URL
