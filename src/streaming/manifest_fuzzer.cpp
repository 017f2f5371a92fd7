// Reads and links arbitrary manifest text. Downloads are switched off (the container counts
// as cancelled), so nested URLs fail at once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "streaming/manifest_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Zelvarn::Streaming;
    ManifestInfo info;
    info.baseFolder = "/tmp/manifest_fuzzer_base";
    info.cancelled = true;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (info.ReadDirectFileFromBuffer(text.data(), text.size())) info.LinkItems();
    for (auto& [id, file] : info.files) {
        char buffer[256] = "";
        file->Write(buffer, sizeof buffer);
        info.GetFileUrl(id);
    }
    info.ChooseServer({});
    return 0;
}
