/*
 * Fills a buffer with getrandom in a loop, since one call may give fewer bytes than asked or be
 * interrupted by a signal.
 */
#include "platform/random/random_bytes.h"

#include <sys/random.h>

#include <cerrno>

namespace platform::random {

bool RandomBytes(std::span<uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t got = getrandom(bytes.data() + done, bytes.size() - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

}  // namespace platform::random
