// Halvane: the launcher stub the stand-in agent installs. It writes the arguments it was
// started with to "launch-args.json" beside itself and exits.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "json/writer.h"
#include "platform/file/safe_open.h"

// Builds the record in memory, writes it to a temporary file in the program's own folder and
// renames that to the final name, so a reader never sees a half-written record. The exit code is 0
// after success or help and 2 after a failure. Help is shown only when "--help" is the sole
// argument; beside others it is recorded like the rest.
int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--help") {
        std::puts("Usage: Halvane [ARGUMENTS...]\n\n"
                  "The stand-in launcher: writes its arguments, process id and working folder to\n"
                  "launch-args.json beside itself and exits.");
        return 0;
    }
    std::error_code ec;
    // The link names the running program file whatever argv[0] or the working folder says.
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        std::fprintf(stderr, "Halvane: cannot find its own program file\n");
        return 2;
    }
    json::Object record;
    json::Array& arguments = record["arguments"].ToArray();
    for (int i = 1; i < argc; ++i) arguments.PushBack(json::String(argv[i]));
    record["pid"] = json::Number(::getpid());
    record["working_folder"] = json::String(std::filesystem::current_path(ec).string());
    std::string text;
    json::Writer(text).WriteObject(record);
    text += "\n";
    std::string folder = self.parent_path().string();
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string temporary;
    int fd = dir < 0 ? -1 : platform::SafeCreateTemporaryAt(dir, "launch-args.json", 0644, &temporary);
    // A short write counts as failure, so a truncated record is not renamed into place.
    bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (fd >= 0) ::close(fd);
    // Both names are relative to the same open folder, which keeps the rename within one
    // directory, where it replaces an older record in one step.
    ok = ok && ::renameat(dir, temporary.c_str(), dir, "launch-args.json") == 0;
    if (!ok) {
        // Without this a failed write or rename would leave the temporary file behind.
        if (fd >= 0) ::unlinkat(dir, temporary.c_str(), 0);
        std::fprintf(stderr, "Halvane: cannot write %s/launch-args.json\n", folder.c_str());
        return 2;
    }
    return 0;
}
