// A timed tool: `tvktool extract` against `tar -xzf` on the same tree of many small files in
// nested folders (text, binary and empty files, as a source tree holds them). Each side runs
// five times into a fresh folder; the medians of the wall times and their ratio are printed.
//   tvktool_extract_bench [FILES]   (default 20000)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_data_support.h"

namespace {

namespace fs = std::filesystem;

// Runs a program found through PATH and waits for it. Returns its exit code, 127 if it could not
// be started, or -1 if it didn't exit normally, for example when a signal ended it.
int Run(const std::vector<std::string>& argv) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> pointers;
        for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
        // execvp finds the end of the arguments by this null pointer. The others point into argv's
        // strings, which stay alive in the child until the exec.
        pointers.push_back(nullptr);
        freopen("/dev/null", "w", stdout);
        execvp(pointers[0], pointers.data());
        // Reached only if execvp fails. _exit skips the exit handlers and stdio flushing that the
        // child inherited from the parent and must not run a second time.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double Seconds(const std::vector<std::string>& argv) {
    const auto start = std::chrono::steady_clock::now();
    // The time includes fork, exec and wait, equally for both tools. A failed run ends the
    // benchmark, so it can't enter the medians.
    if (Run(argv) != 0) {
        std::fprintf(stderr, "failed: %s\n", argv[0].c_str());
        std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sorts its own copy and needs at least one value; five values give the third smallest.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 20000;
    zvtest::TempDir dir;
    const fs::path tree = dir / "tree";
    for (int i = 0; i < files; ++i) {
        // The tree depends on i alone, so each run gets the same one. File 10 becomes
        // top3/folder1/folder2/folder3/file10.h with 7390 bytes of text.
        fs::path path = tree / ("top" + std::to_string(i % 7));
        for (int depth = 0; depth < 1 + i % 4; ++depth)
            path /= "folder" + std::to_string((i / 7 + depth) % 23);
        path /= "file" + std::to_string(i) + (i % 3 ? ".h" : ".bin");
        const size_t size = i % 11 == 0 ? 0 : 200 + static_cast<size_t>(i * 7919) % 12000;
        zvtest::WriteFile(path, i % 3 ? zvtest::TextBytes(size, i) : zvtest::MixedBytes(size, i));
    }
    const std::string archive = (dir / "tree.tvk").string();
    const std::string tarball = (dir / "tree.tgz").string();
    if (Run({ZV_TVKTOOL, "create", archive, tree.string()}) != 0 ||
        Run({"tar", "-czf", tarball, "-C", tree.string(), "."}) != 0) {
        std::fprintf(stderr, "packing failed\n");
        return 1;
    }
    std::vector<double> ours, theirs;
    for (int round = 0; round < 5; ++round) {
        const fs::path a = dir / ("tvk" + std::to_string(round));
        const fs::path b = dir / ("tar" + std::to_string(round));
        // tar needs its target folder to exist, so it is made before the clock starts; the
        // removals below also stay untimed.
        fs::create_directories(b);
        // The two tools take turns within a round, so a slow drift of the machine affects both.
        ours.push_back(Seconds({ZV_TVKTOOL, "extract", archive, a.string()}));
        theirs.push_back(Seconds({"tar", "-xzf", tarball, "-C", b.string()}));
        fs::remove_all(a);
        fs::remove_all(b);
    }
    std::printf("%d files: tvktool extract %.3f s, tar -xzf %.3f s (medians of 5)\n", files,
                Median(ours), Median(theirs));
    std::printf("tvktool extract / tar -xzf = %.3f\n", Median(ours) / Median(theirs));
    return 0;
}
