#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <string>
#include <vector>

#include "trovik/archive_ptr.h"

// Writes archive members out as files. A member's path always stays below the target
// folder: unsafe names are refused, and no symbolic link on the way is followed.
namespace tvktool {

// A member read whole into memory and checked, ready to be written.
struct LoadedMember {
    std::string name;
    std::vector<std::string> parts;  // of the name, the file's own last
    std::vector<char> data;
};

class ExtractionTarget {
  public:
    ExtractionTarget() = default;
    ~ExtractionTarget();
    ExtractionTarget(const ExtractionTarget&) = delete;
    ExtractionTarget& operator=(const ExtractionTarget&) = delete;

    // Creates the folder when it is missing.
    bool Open(const std::string& folder, std::string* error);
    // Writes one member; one whose bytes differ from the CRC32 or MD5 the archive records for
    // it fails and leaves its target as it was.
    bool Extract(Zelvarn::Trovik::ArchiveHandle archive, const std::string& name,
                 std::string* error);
    // The two halves of Extract for members small enough to hold: Load reads and checks the
    // member, Store writes it below the folder. Store may run on another thread than Load,
    // but never at the same time as Extract.
    bool Load(Zelvarn::Trovik::ArchiveHandle archive, const std::string& name, LoadedMember* out,
              std::string* error);
    bool Store(const LoadedMember& member, std::string* error);

  private:
    static bool CheckName(const std::string& name, std::vector<std::string>* parts,
                          std::string* error);
    char* Buffer();
    // The folder of the first `count` parts below the target, made when missing. The folders
    // of the last member stay open, so members of one folder walk and make nothing again.
    int FolderOf(const std::vector<std::string>& parts, size_t count);
    void CloseFoldersFrom(size_t depth);

    int folder_ = -1;
    std::string path_;
    std::vector<std::string> openParts_;
    std::vector<int> openFolders_;  // openFolders_[i]: the folder of openParts_[0..i]
    std::unique_ptr<char[]> buffer_;
};

// Writes loaded members on a thread of its own while the caller reads the next ones, so that
// decoding and the file system's work overlap. At most 32 MiB wait in the queue.
class ExtractionQueue {
  public:
    static constexpr size_t kQueuedBytesLimit = size_t{32} << 20;

    explicit ExtractionQueue(ExtractionTarget& target);
    ~ExtractionQueue();
    ExtractionQueue(const ExtractionQueue&) = delete;
    ExtractionQueue& operator=(const ExtractionQueue&) = delete;

    // Queues the member; index orders the failures.
    void Push(size_t index, LoadedMember member);
    // Returns once every queued member is written, so the target may be used directly.
    void WaitIdle();
    // Writes what is queued, ends the thread and answers the failures (index, reason).
    std::vector<std::pair<size_t, std::string>> Finish();

  private:
    struct Item {
        size_t index;
        LoadedMember member;
    };
    void Work();

    ExtractionTarget& target_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Item> queue_;
    size_t queuedBytes_ = 0;
    bool busy_ = false;
    bool ending_ = false;
    std::vector<std::pair<size_t, std::string>> failures_;
    std::thread writer_;  // last: starts once the rest is built
};

}  // namespace tvktool
