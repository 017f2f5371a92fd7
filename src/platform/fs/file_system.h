#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// File-system access of the application layer, behind one interface so that tests can steer
// it. Paths are UTF-8 with '/' as the separator. File times are nanoseconds since
// 1970-01-01 00:00:00 UTC.
namespace platform::fs {

// A file open for writing; closed when the object goes.
class OutputFile {
  public:
    virtual ~OutputFile() = default;
    // Writes all of the bytes at the file's end of writing; false when not all were written.
    virtual bool Write(std::string_view bytes) = 0;
};

enum class OpenMode {
    kTruncate,  // an existing file is emptied
    kAppend,    // an existing file is kept and written at its end
};

struct DirectoryEntry {
    std::string name;       // the entry's own name, not its path
    int64_t lastWriteTime;  // of the entry itself; a symbolic link is not followed
};

class FileSystem {
  public:
    virtual ~FileSystem() = default;

    // Opens the file for writing, creating it when missing; null when it cannot be opened.
    virtual std::unique_ptr<OutputFile> OpenForWrite(const std::string& path, OpenMode mode) = 0;

    // The entries of a folder, in the order the system lists them, without "." and "..".
    // An entry whose time cannot be read is left out. False when the folder cannot be read.
    virtual bool ListDirectory(const std::string& folder, std::vector<DirectoryEntry>* entries) = 0;

    // Removes a file or a symbolic link (never what a link points to). A folder is refused.
    virtual bool RemoveFile(const std::string& path) = 0;

    // Sets the last write (and access) time of a file.
    virtual bool SetLastWriteTime(const std::string& path, int64_t time) = 0;
};

// The POSIX implementation.
FileSystem& RealFileSystem();

// The implementation in use: the real one unless a test installed another.
FileSystem& CurrentFileSystem();

// Installs another implementation (kept by the caller while installed); null restores the real
// one. Meant for tests, at points where no other thread uses the file system.
void SetFileSystem(FileSystem* fileSystem);

}  // namespace platform::fs
