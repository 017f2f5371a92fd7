#pragma once

#include <cstdint>
#include <utility>

namespace Zelvarn::Trovik {

// 64-bit archive handle: priority << 48 | sequence << 8 | slot; 0 is no archive.
using ArchiveHandle = uint64_t;

struct ArchiveRecord;

// Drops one reference; the last one destroys the archive. False when a delete hook (or the
// parent's release) failed.
bool ReleaseArchive(ArchiveRecord* archive);
// Adds one reference to an archive the caller already holds a reference to.
void AddArchiveReference(ArchiveRecord* archive);

// Owns one reference to an archive.
class ArchivePtr {
  public:
    ArchivePtr() = default;
    ArchivePtr(const ArchivePtr&) = delete;
    ArchivePtr& operator=(const ArchivePtr&) = delete;
    ArchivePtr(ArchivePtr&& other) noexcept : archive_(std::exchange(other.archive_, nullptr)) {}
    ArchivePtr& operator=(ArchivePtr&& other) noexcept {
        if (this != &other) {
            Reset();
            archive_ = std::exchange(other.archive_, nullptr);
        }
        return *this;
    }
    ~ArchivePtr() { Reset(); }

    // Takes over a reference the caller holds.
    static ArchivePtr Adopt(ArchiveRecord* archive) {
        ArchivePtr ptr;
        ptr.archive_ = archive;
        return ptr;
    }
    // Adds a reference of its own.
    static ArchivePtr Share(ArchiveRecord* archive) {
        if (archive) AddArchiveReference(archive);
        return Adopt(archive);
    }

    // Drops the reference; the result of the release.
    bool Reset() {
        ArchiveRecord* archive = std::exchange(archive_, nullptr);
        return archive ? ReleaseArchive(archive) : true;
    }
    ArchiveRecord* Detach() { return std::exchange(archive_, nullptr); }

    ArchiveRecord* get() const { return archive_; }
    ArchiveRecord* operator->() const { return archive_; }
    ArchiveRecord& operator*() const { return *archive_; }
    explicit operator bool() const { return archive_ != nullptr; }

  private:
    ArchiveRecord* archive_ = nullptr;
};

}  // namespace Zelvarn::Trovik
