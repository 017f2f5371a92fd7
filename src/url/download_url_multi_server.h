#pragma once

#include "url/download_callback.h"
#include "url/server_list.h"

namespace Zelvarn::URL {

// Downloads the path from the list's best entry after a fresh shuffle. An entry that has not
// started to answer within 1,000 ms counts a stall and the next entry is started while the
// earlier download goes on unheard; the last entry is used in any case. Without a list, with
// an empty one, or for a path that is itself an "http://" URL, this is DownloadURL(path).
// Returns what the last DownloadURL call returned.
bool DownloadURLMultiServer(ServerList* list, const char* path, DownloadCallback* callback);

}  // namespace Zelvarn::URL
