// Feeds a status text through the scanners.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/connection/status_scanners.h"

// Gives the same raw bytes to all three scanners, with no NUL added at their end. The results are
// ignored, so a run fails only through a crash or a sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // Small buffers let even short inputs reach the size check in ScanStatusText.
    char version[32], authorization[33], session[32];
    Agent::ScanStatusText(text, "version", version, sizeof version);
    Agent::ScanStatusText(text, "authorization", authorization, sizeof authorization);
    Agent::ScanStatusText(text, "session", session, sizeof session);
    std::string_view userId;
    Agent::ScanStatusString(text, "user_id", &userId);
    int32_t pid = 0;
    Agent::ScanStatusNumber(text, &pid);
    return 0;
}
