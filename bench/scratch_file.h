#pragma once

// Where the benchmarks keep their large inputs: in memory when /dev/shm can be written, and
// removed when the benchmark ends. Header only.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace zvbench {

// STEM, the process id and SUFFIX under /dev/shm (else /tmp); whatever stands there then is
// removed at exit.
inline std::string ScratchPath(const std::string& stem, const std::string& suffix = "") {
    static std::mutex lock;
    static std::vector<std::string> made;
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string path = std::string(base) + "/" + stem + std::to_string(getpid()) + suffix;
    std::lock_guard<std::mutex> hold(lock);
    if (made.empty()) {
        std::atexit([] {
            std::error_code ignored;
            for (const std::string& each : made) std::filesystem::remove_all(each, ignored);
        });
    }
    made.push_back(path);
    return path;
}

// The whole of BYTES as the file at PATH; a benchmark without its input cannot go on.
inline void WriteScratchFile(const std::string& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) std::abort();
    std::fclose(file);
}

}  // namespace zvbench
