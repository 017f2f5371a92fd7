// Opens a partial file left on disk with arbitrary contents: the first eight bytes give the
// total size wanted, the rest is the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/file/file.h"
#include "storage/partial_file.h"
#include "storage/retry_sleep.h"
#include "storage/split_partial_file.h"

namespace {

// Keeps inputs that make an open fail and retry from waiting out the real delays.
void NoSleep(uint32_t) {}

// The static makes one directory per process, on the first call. mkdtemp rewrites its argument,
// hence the writable array.
std::string Folder() {
    static std::string folder = [] {
        char name[] = "/tmp/partial_header_fuzzer.XXXXXX";
        const char* made = mkdtemp(name);
        return std::string(made ? made : "/tmp");
    }();
    return folder;
}

void Put(const std::string& path, const uint8_t* data, size_t size) {
    if (FILE* f = fopen(path.c_str(), "wb")) {
        fwrite(data, 1, size, f);
        fclose(f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Zelvarn;
    // Eight bytes of total size and one byte whose lowest bit picks the layout; the file contents
    // after them may be empty.
    if (size < 9) return 0;
    uint64_t total;
    memcpy(&total, data, 8);
    // Keeps the size below 1 MiB, so that preallocating the file stays cheap.
    total %= 1u << 20;
    const bool split = data[8] & 1;
    data += 9, size -= 9;
    Storage::SetRetrySleep(NoSleep);
    const std::string path = Folder() + "/p";
    // A lock file left by the previous input would otherwise carry over into this one.
    unlink((path + ".lock").c_str());
    File::LayerRef stack = File::GetStackBelowStreaming();
    uint8_t buffer[64];
    if (split) {
        // The data file is cut to the wanted size: a full one is reused as it is, a shorter one
        // goes through preallocation.
        Put(path, data, size > total ? total : size);
        Put(path + ".meta", data, size);
        if (auto file = Storage::OpenSplitPartialFile(stack.get(), path.c_str(), total, 1)) {
            file->IsRangePresent(0, total);
            file->GetBytesPresent();
            // Reads the last 64 bytes; with a smaller total the subtraction would wrap around.
            if (total >= 64) file->Read(buffer, total - 64, 64);
        }
    } else {
        Put(path, data, size);
        if (auto file = Storage::OpenPartialFile(stack.get(), path.c_str(), total, 1)) {
            file->IsRangePresent(0, total);
            file->GetBytesPresent();
            if (total >= 64) file->Read(buffer, total - 64, 64);
        }
    }
    return 0;
}
