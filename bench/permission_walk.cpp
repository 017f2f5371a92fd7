// The permission repair's walk over a tree of 20,000 files in 200 folders, next to its peers on
// the same tree: `find -printf '%m\n'` (a walk that reads every entry's mode) for the check-only
// walk, `chmod -R u+w` for the forced one. Both peers run as child processes, so their times
// include one process start (about a millisecond), which is small beside the walk.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bootstrapper/permission_repair.h"

// Compares RepairPermissionsBelow, in its check-only and forced forms, with find and chmod. Tree()
// creates the files on first use, before the timed loop of whichever benchmark asks first, and all
// four then walk that same tree. RunQuietly starts a peer and waits for its end, so an iteration
// covers the child's whole life. SetEntries credits every benchmark with the same number of
// entries, which makes their items per second comparable.
extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 200;
constexpr int kFilesPerFolder = 100;

const std::string& Tree() {
    static std::string root = [] {
        const char* folder = std::getenv("TMPDIR");
        std::string path = std::string(folder ? folder : "/tmp") + "/zv-permission-walk-" +
                           std::to_string(getpid());
        for (int d = 0; d < kFolders; ++d) {
            // The 200 folders hang below 20 parents, ten under each: d = 37 gives folder17/sub37.
            fs::path sub = fs::path(path) / ("folder" + std::to_string(d % 20)) /
                           ("sub" + std::to_string(d));
            fs::create_directories(sub);
            for (int f = 0; f < kFilesPerFolder; ++f)
                std::ofstream(sub / ("file" + std::to_string(f) + ".dat")) << "x";
        }
        std::atexit([] { fs::remove_all(Tree()); });
        return path;
    }();
    return root;
}

// Takes the arguments by value because argv needs writable char pointers. They point into these
// strings, which stay unchanged until the child has been started.
bool RunQuietly(std::vector<std::string> arguments) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends the child's standard output to /dev/null, so find's listing does not mix with the
    // report. Standard error is still inherited.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // Looks the program up in PATH and returns an error number, 0 meaning that the child was
    // started.
    bool ok = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // True only if the child started, was reaped, ended by itself and returned 0. Death by a
    // signal counts as failure.
    return ok && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

void SetEntries(benchmark::State& state) {
    // 200 * 101 covers the sub folders with their files, and 21 adds the 20 parents and the root:
    // 20221 entries.
    state.SetItemsProcessed(state.iterations() * (kFolders * (kFilesPerFolder + 1) + 21));
}

void BM_RepairWalkCheckOnly(benchmark::State& state) {
    const std::string& root = Tree();
    for (auto _ : state) {
        if (!Bootstrapper::RepairPermissionsBelow(nullptr, -1, root, false))
            state.SkipWithError("walk failed");
    }
    SetEntries(state);
}

void BM_FindModes(benchmark::State& state) {
    const std::string& root = Tree();
    for (auto _ : state) {
        if (!RunQuietly({"find", root, "-printf", "%m\n"})) state.SkipWithError("find failed");
    }
    SetEntries(state);
}

void BM_RepairWalkForced(benchmark::State& state) {
    const std::string& root = Tree();
    for (auto _ : state) {
        if (!Bootstrapper::RepairPermissionsBelow(nullptr, -1, root, true))
            state.SkipWithError("walk failed");
    }
    SetEntries(state);
}

void BM_ChmodUserWrite(benchmark::State& state) {
    const std::string& root = Tree();
    for (auto _ : state) {
        // u+w only adds a permission bit, so repeating it leaves the tree fit for the next
        // iteration.
        if (!RunQuietly({"chmod", "-R", "u+w", root})) state.SkipWithError("chmod failed");
    }
    SetEntries(state);
}

// Real time is needed for the comparison: the peers work in child processes, whose CPU time is not
// counted as this thread's.
BENCHMARK(BM_RepairWalkCheckOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindModes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RepairWalkForced)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChmodUserWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
