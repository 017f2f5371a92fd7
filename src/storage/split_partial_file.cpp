/*
 * Keeps a partly downloaded file as a data file plus a meta file that records which blocks are
 * present. OpenSplitPartialFile takes the lock, brings the data file to its full size and makes
 * sure the meta file has a header, then hands both streams and the lock to a SplitPartialFile. The
 * constructor adopts the bitfield from disk if it fits. Each write then goes to the data file
 * first, sets the bits in memory and rewrites the meta file.
 */
#include "storage/split_partial_file.h"

#include <string>
#include <vector>

#include "core/file/directories.h"
#include "core/file/file.h"
#include "core/file/preallocate.h"
#include "storage/partial_file.h"
#include "storage/partial_header.h"
#include "storage/retry_sleep.h"
#include "storage/stack_ops.h"

namespace Zelvarn::Storage {

namespace {

constexpr uint32_t kOpenMeta = 0x020F;

// A file of 9 blocks needs a 2-byte bitfield, so its meta file is 24 + 2 = 26 bytes long.
uint64_t MetaLength(uint64_t totalSize) {
    return kHeaderSize + BitfieldBytes(totalSize, kBlockSize);
}

// The header and bitfield of the meta file, when they describe the file wanted.
bool ReadMeta(File::StreamRecord* meta, uint64_t totalSize, int32_t versionId,
              std::vector<uint8_t>* bits) {
    // The length must match exactly, which also rejects the -1 of a failed query. On a false
    // return bits may already have been resized, so callers must not use it.
    if (StreamLength(meta) != static_cast<int64_t>(MetaLength(totalSize))) return false;
    uint8_t header[kHeaderSize];
    if (!ReadAll(meta, header, kHeaderSize, 0)) return false;
    auto parsed = ParseMetaHeader(std::span<const uint8_t, kHeaderSize>(header));
    if (!parsed || !HeaderFits(*parsed, totalSize, versionId)) return false;
    bits->assign(BitfieldBytes(totalSize, kBlockSize), 0);
    return ReadAll(meta, bits->data(), bits->size(), kHeaderSize);
}

// Without a lock that is ready to write, nothing is written and the result is still true; success
// therefore does not prove that the bitfield is on disk.
bool WriteMeta(File::StreamRecord* meta, PartialFileLock* lock, uint64_t totalSize,
               int32_t versionId, const std::vector<uint8_t>& bits) {
    if (!lock || !lock->ReadyToWrite()) return true;
    std::vector<uint8_t> bytes(kHeaderSize);
    WriteMetaHeader({totalSize, versionId, kBlockSize},
                    std::span<uint8_t, kHeaderSize>(bytes.data(), kHeaderSize));
    bytes.insert(bytes.end(), bits.begin(), bits.end());
    if (!WriteAll(meta, bytes.data(), bytes.size(), 0)) return false;
    // Cuts off the tail that a longer, older meta file would leave, since ReadMeta accepts only
    // the exact length.
    if (StreamLength(meta) != static_cast<int64_t>(bytes.size()) &&
        !File::SetSize(meta, bytes.size()))
        return false;
    if (!File::Flush(meta)) return false;
    lock->Refresh();
    return true;
}

}  // namespace

// Takes ownership of both streams, which Close closes. If the meta file does not fit, no bitfield
// is adopted from it.
SplitPartialFile::SplitPartialFile(uint64_t totalSize, int32_t versionId, File::StreamRecord* data,
                                   File::StreamRecord* meta, std::unique_ptr<PartialFileLock> lock)
    : PartialFileBase(totalSize, versionId, std::move(lock)), data_(data), meta_(meta) {
    std::vector<uint8_t> bits;
    if (ReadMeta(meta_, totalSize_, versionId_, &bits)) AdoptBitfield(bits.data());
}

// Has to happen here, while the streams still exist; after an explicit Close, the null data_ makes
// this skip the files.
SplitPartialFile::~SplitPartialFile() {
    Close();
}

bool SplitPartialFile::Read(void* buffer, uint64_t offset, uint64_t size) {
    return ReadPresent(data_, buffer, offset, size);
}

bool SplitPartialFile::WriteBlocks(const void* buffer, uint64_t offset, uint64_t count) {
    if (!WriteFits(offset, count)) return false;
    // With offset and count both 0, the last-block calculation below would wrap around.
    if (count == 0) return true;
    if (!WriteAll(data_, buffer, count, offset)) return false;
    // Bits are set only once the data is written. With blocks of 100, offset 200 and count 250
    // mark blocks 2 to 449 / 100 = 4.
    SetBlocks(offset / blockSize_, (offset + count - 1) / blockSize_);
    return FlushBitfield();
}

// Flushes the data before writing the bits that declare it present. Both steps run even if the
// first fails, and the result needs both.
bool SplitPartialFile::FlushBitfield() {
    complete_.store(AllBitsSet());
    const bool dataOk = File::Flush(data_);
    const bool metaOk = WriteMeta(meta_, lock_.get(), totalSize_, versionId_, Bitfield());
    return dataOk && metaOk;
}

// The lock goes last, because the final WriteMeta needs it and the files should be closed before
// another holder can take over.
void SplitPartialFile::Close() {
    if (data_) {
        FlushBitfield();
        File::Close(meta_);
        File::Close(data_);
        data_ = meta_ = nullptr;
    }
    if (lock_) lock_->Release();
}

bool SplitPartialFile::Matches(const char* path, uint64_t size, int32_t versionId) const {
    return MatchesData(data_, path, size, versionId);
}

std::unique_ptr<SplitPartialFile> OpenSplitPartialFile(File::Layer* stack, const char* path,
                                                       uint64_t totalSize, int32_t versionId) {
    if (!File::EnsureParentDirectory(path)) return nullptr;
    if (!DiskCanHold(stack, path, totalSize)) return nullptr;
    const std::string metaPath = std::string(path) + ".meta";
    File::LayerRef stackRef;
    stackRef.Assign(stack);
    auto lock = std::make_unique<PartialFileLock>(stackRef, std::string(path) + ".lock");
    // Taken once for all attempts; on success the lock moves into the returned object.
    lock->Take();
    const std::vector<uint8_t> empty(BitfieldBytes(totalSize, kBlockSize), 0);
    for (uint32_t delay : kOpenRetryDelays) {
        File::StreamRecord* data = OpenOn(stack, path, File::kOpenPartialData);
        if (!data) {
            RetrySleepFor(delay);
            continue;
        }
        bool writeHeader;
        // A data file of the right length is kept, and a header is then needed only if the meta
        // file is absent or, as found below, does not fit.
        if (StreamLength(data) == static_cast<int64_t>(totalSize)) {
            File::FileInfo info{};
            writeHeader = !GetInfoOn(stack, metaPath.c_str(), &info);
        } else {
            File::PreallocateRequest request;
            request.size = totalSize;
            if (!File::Preallocate(&request, data) || !File::SetSize(data, totalSize)) {
                File::Close(data);
                RetrySleepFor(delay);
                continue;
            }
            // The data had another length, so even a meta file that fits is to be replaced with an
            // empty bitfield.
            writeHeader = true;
        }
        File::StreamRecord* meta = OpenOn(stack, metaPath.c_str(), kOpenMeta);
        if (!meta) {
            File::Close(data);
            RetrySleepFor(delay);
            continue;
        }
        std::vector<uint8_t> bits;
        if (!ReadMeta(meta, totalSize, versionId, &bits)) writeHeader = true;
        // Until the object is built nothing else owns the streams, so each failed attempt closes
        // what it opened before it sleeps.
        if (writeHeader && !WriteMeta(meta, lock.get(), totalSize, versionId, empty)) {
            File::Close(meta);
            File::Close(data);
            RetrySleepFor(delay);
            continue;
        }
        return std::make_unique<SplitPartialFile>(totalSize, versionId, data, meta,
                                                  std::move(lock));
    }
    return nullptr;
}

}  // namespace Zelvarn::Storage
