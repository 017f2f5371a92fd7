#pragma once

#include "url/download_callback.h"

namespace Zelvarn::URL {

// Starts an HTTP or HTTPS request for the URL; its body is read by a job on the worker pool.
// True when the request was started: the outcome then arrives, exactly once, through
// OnComplete. False when it cannot be started (a bad or too long URL, a bad range, a header
// with a line break, a header text over 1,024 characters, no worker); OnComplete is then never
// called. When the callback wants to wait, its Wait runs before the return.
bool DownloadURL(const char* url, DownloadCallback* callback);

}  // namespace Zelvarn::URL
