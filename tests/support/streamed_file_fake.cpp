/*
 * Simulates a partly downloaded file by hooking open, close and reads in the file stack. Open
 * registers streams whose path matches, and reads on those streams call Fetch to copy missing
 * blocks from the remote string into the local file before passing down to the next layer. The
 * streaming calls answer from the same presence bits, so marking a range remote makes a later read
 * fetch it again. Free functions reach the fake through g_current, which the constructor sets and
 * the destructor clears; lock_ guards the bits, stream set, counters and read-only flag.
 */
#include "support/streamed_file_fake.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/win32file/layer_stack.h"
#include "support/temp_dir.h"
#include "trovik/streaming_seam.h"

namespace zvtest {
namespace {

namespace File = Zelvarn::File;

FakeStreamedFile* g_current = nullptr;

bool Open(File::Layer* layer, File::OpParams* params) {
    // The lower layer opens first, so a failed open is never tracked. The path must match exactly;
    // another spelling of the same file is not recognised.
    if (!File::FileDispatch(layer->next.get(), params)) return false;
    if (g_current && params->stream && params->path &&
        std::string(params->stream->path ? params->stream->path : "") == g_current->path())
        g_current->Track(params->stream, true);
    return true;
}

bool Close(File::Layer* layer, File::OpParams* params) {
    // Untracked before the lower layer closes it, so the set does not keep a pointer to a closed
    // stream. Streams that were never tracked pass through here too, and erasing those does
    // nothing.
    if (g_current) g_current->Track(params->stream, false);
    return File::FileDispatch(layer->next.get(), params);
}

bool ReadAt(File::Layer* layer, File::OpParams* params) {
    // For a positioned read, value is the offset and count the length. A failed fetch fails the
    // read before the lower layer sees it.
    if (g_current && g_current->Owns(params->stream) &&
        !g_current->Fetch(params->value, params->count))
        return false;
    return File::FileDispatch(layer->next.get(), params);
}

bool Read(File::Layer* layer, File::OpParams* params) {
    // A read from the stream's position: everything missing is fetched first.
    if (g_current && g_current->Owns(params->stream) && !g_current->Fetch(0, UINT64_MAX))
        return false;
    return File::FileDispatch(layer->next.get(), params);
}

File::OpTable MakeTable() {
    File::OpTable table{};
    table.handlers[File::OpSlot(File::kOpOpen)] = &Open;
    table.handlers[File::OpSlot(File::kOpClose)] = &Close;
    table.handlers[File::OpSlot(File::kOpReadAt)] = &ReadAt;
    table.handlers[File::OpSlot(File::kOpRead)] = &Read;
    return table;
}

const File::OpTable kTable = MakeTable();

int IsRangeLocal(File::StreamRecord* stream, uint64_t position, uint64_t length) {
    // Streams of other files, and empty ranges, count as local.
    if (!g_current || !g_current->Owns(stream) || length == 0) return 1;
    return g_current->IsPresent(position, length) ? 1 : 0;
}

bool IsStreamed(File::StreamRecord* stream) {
    return g_current && g_current->Owns(stream);
}

bool MarkRangeRemote(File::StreamRecord* stream, uint64_t position, uint64_t length) {
    return g_current && g_current->MarkRemote(stream, position, length);
}

bool IsStorageReadOnly(File::StreamRecord* stream) {
    // A stream this fake does not own is reported as read-only.
    return !g_current || !g_current->Owns(stream) || g_current->ReadOnly();
}

const Zelvarn::Trovik::StreamingCalls kCalls = {&IsRangeLocal, &IsStreamed, nullptr,
                                                &MarkRangeRemote, &IsStorageReadOnly};

}  // namespace

// The block count rounds up: 1025 bytes give (1025 + 511) / 512 = 3 blocks, all present at first.
// WriteFile runs before the globals are touched, because it throws if the local copy cannot be
// written.
FakeStreamedFile::FakeStreamedFile(std::string path, std::string remote)
    : path_(std::move(path)),
      remote_(std::move(remote)),
      present_((remote_.size() + kBlockSize - 1) / kBlockSize, true) {
    WriteFile(path_, remote_);
    g_current = this;
    File::PushLayer(File::GetStackRoot(), &kTable);
    // Remembered so that the destructor can name the layer it replaces with its successor.
    layer_ = File::GetStackRoot().Top().get();
    Zelvarn::Trovik::SetStreamingCalls(&kCalls);
}

FakeStreamedFile::~FakeStreamedFile() {
    Zelvarn::Trovik::SetStreamingCalls(nullptr);
    File::GetStackRoot().ReplaceTop(layer_, layer_->next);
    g_current = nullptr;
}

// Because the block still counts as present, Fetch skips it and reads see the damage. With mask
// 0xFF, 0x41 becomes 0xBE, and the same call again restores it. A position past the end changes
// nothing.
void FakeStreamedFile::CorruptLocal(uint64_t position, uint8_t mask) {
    std::lock_guard<std::mutex> hold(lock_);
    const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    uint8_t byte = 0;
    if (fd >= 0 && ::pread(fd, &byte, 1, static_cast<off_t>(position)) == 1) {
        byte ^= mask;
        (void)::pwrite(fd, &byte, 1, static_cast<off_t>(position));
    }
    if (fd >= 0) ::close(fd);
}

void FakeStreamedFile::MarkMissing(uint64_t position, uint64_t length) {
    std::lock_guard<std::mutex> hold(lock_);
    if (length == 0) return;
    // Whole blocks are cleared: position 500 with length 20 ends at byte 519 and so clears blocks
    // 0 and 1.
    const uint64_t last = std::min<uint64_t>((position + length - 1) / kBlockSize, present_.size());
    for (uint64_t block = position / kBlockSize; block <= last && block < present_.size(); ++block)
        present_[block] = false;
}

bool FakeStreamedFile::IsPresent(uint64_t position, uint64_t length) const {
    std::lock_guard<std::mutex> hold(lock_);
    if (length == 0) return true;
    const uint64_t last = (position + length - 1) / kBlockSize;
    // Blocks past the end of the file are not checked, so a range wholly beyond it counts as
    // present.
    for (uint64_t block = position / kBlockSize; block <= last && block < present_.size(); ++block)
        if (!present_[block]) return false;
    return true;
}

void FakeStreamedFile::SetReadOnly(bool readOnly) {
    std::lock_guard<std::mutex> hold(lock_);
    readOnly_ = readOnly;
}

int FakeStreamedFile::fetches() const {
    std::lock_guard<std::mutex> hold(lock_);
    return fetches_;
}

int FakeStreamedFile::marks() const {
    std::lock_guard<std::mutex> hold(lock_);
    return marks_;
}

bool FakeStreamedFile::Owns(File::StreamRecord* stream) const {
    std::lock_guard<std::mutex> hold(lock_);
    return stream && streams_.count(stream);
}

bool FakeStreamedFile::ReadOnly() const {
    std::lock_guard<std::mutex> hold(lock_);
    return readOnly_;
}

bool FakeStreamedFile::MarkRemote(File::StreamRecord* stream, uint64_t position, uint64_t length) {
    // Owns, ReadOnly and MarkMissing lock for themselves, so lock_ is taken only after them;
    // holding it across these calls would deadlock. Refused requests are not counted.
    if (!Owns(stream) || ReadOnly()) return false;
    MarkMissing(position, length);
    std::lock_guard<std::mutex> hold(lock_);
    ++marks_;
    return true;
}

bool FakeStreamedFile::Fetch(uint64_t position, uint64_t length) {
    std::lock_guard<std::mutex> hold(lock_);
    if (length == 0 || position >= remote_.size()) return true;
    // Capping the length at the file size first keeps the sum from overflowing when Read passes
    // UINT64_MAX.
    const uint64_t end =
        std::min<uint64_t>(remote_.size(), position + std::min(length, remote_.size()));
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = true;
    for (uint64_t block = position / kBlockSize; block * kBlockSize < end; ++block) {
        if (present_[block]) continue;
        const uint64_t start = block * kBlockSize;
        // The last block may be short: for 1300 bytes, block 2 starts at 1024 and holds 276.
        const size_t count =
            static_cast<size_t>(std::min<uint64_t>(kBlockSize, remote_.size() - start));
        // The write stands left of the &&, so later blocks are still written after an earlier
        // failure, which the result keeps.
        ok = ::pwrite(fd, remote_.data() + start, count, static_cast<off_t>(start)) ==
                 static_cast<ssize_t>(count) &&
             ok;
        present_[block] = true;
        ++fetches_;
    }
    ::close(fd);
    return ok;
}

void FakeStreamedFile::Track(File::StreamRecord* stream, bool open) {
    std::lock_guard<std::mutex> hold(lock_);
    if (open)
        streams_.insert(stream);
    else
        streams_.erase(stream);
}

}  // namespace zvtest
