/*
 * Keeps the process-wide file system: a pointer set through SetFileSystem, not owned, or
 * RealFileSystem() while it is null.
 */
#include "platform/fs/file_system.h"

#include <atomic>

namespace platform::fs {
namespace {

std::atomic<FileSystem*> g_current{nullptr};

}  // namespace

FileSystem& CurrentFileSystem() {
    FileSystem* current = g_current.load(std::memory_order_acquire);
    return current ? *current : RealFileSystem();
}

void SetFileSystem(FileSystem* fileSystem) {
    g_current.store(fileSystem, std::memory_order_release);
}

}  // namespace platform::fs
