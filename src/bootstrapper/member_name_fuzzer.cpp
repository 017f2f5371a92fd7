// Archive member names as they become paths below the extraction folder: any bytes give a path
// that stays below the folder, with plain components, or no path at all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bootstrapper/package_extraction.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bootstrapper::ExtractionJob job;
    job.destination = "/d";
    const std::string name(reinterpret_cast<const char*>(data), size);
    const std::string path = Bootstrapper::MakeTempPath(job, name);
    if (path.empty()) return 0;
    if (path.size() > 519 || path.compare(0, 3, "/d/") != 0) std::abort();
    const std::string below = path.substr(3);
    size_t start = 0;
    bool first = true;
    for (;;) {
        const size_t end = below.find('/', start);
        const std::string part = below.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") std::abort();
        for (const char c : part) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7f || c == '\\' || c == ':') std::abort();
        }
        // Only the top-level entry carries the temporary suffix.
        if (first && (part.size() <= 5 || part.compare(part.size() - 5, 5, ".temp") != 0))
            std::abort();
        first = false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return 0;
}
