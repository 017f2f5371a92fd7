/*
 * Fetches a file's bytes from the manifest server whose location begins the file's URL, and
 * reports the URL to the manifest when the transfer fails.
 */
#include "streaming/http_source.h"

#include <strings.h>

#include "streaming/manifest_info.h"
#include "streaming/transport.h"

namespace Zelvarn::Storage {

bool HttpSource::Fetch(void* buffer, uint64_t offset, uint32_t size) {
    Streaming::ManifestInfo* info = Streaming::GetManifestInfo();
    const Streaming::Manifests::FileItem* file = info->FindFile(pathId_);
    if (!file) return false;
    Streaming::Transport::Request request;
    request.url = info->GetFileUrl(pathId_);
    request.relativePath = file->serverPath + file->serverFileName;
    request.transport = file->transport;
    request.serverList = info->serverList;
    // Replaced by the matching server's own limit; without a match nothing is fetched.
    request.maxRetry = 10;
    bool fromServer = false;
    for (const auto& [name, server] : info->servers) {
        // An empty location is skipped because comparing zero characters would match every URL.
        // Case is ignored, and the first match wins.
        if (!server->location.empty() && strncasecmp(request.url.c_str(), server->location.c_str(),
                                                     server->location.size()) == 0) {
            request.maxRetry = server->maxRetry;
            fromServer = true;
            break;
        }
    }
    // Without a server the URL is the server path and name alone, which a downloaded
    // manifest could make a local file's.
    if (!fromServer) return false;
    const bool ok = Streaming::Transport::Fetch(request, buffer, totalSize_, offset, size);
    // Reached only after the transport has given up.
    if (!ok) info->DeactivateServer(request.url.c_str(), pathId_);
    return ok;
}

}  // namespace Zelvarn::Storage
