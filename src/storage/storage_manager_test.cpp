/*
 * Runs storage units against an in-memory remote source and a real partial file, to check where
 * bytes come from, what is written back and how failures surface. The unit tests share one
 * pattern: take a unit, give it a backing store and a remote source, read or step a request, then
 * release the count. Write-back runs on another thread, so a test waits for it before it looks at
 * what the file holds. The pool is shared by the whole process, so each run taken here has to be
 * returned before the next test.
 */
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/error/thread_error.h"
#include "core/file/file.h"
#include "storage/block_pool.h"
#include "storage/partial_file.h"
#include "storage/retry_sleep.h"
#include "storage/storage_manager.h"
#include "support/temp_dir.h"
#include "support/thread_system_fake.h"

namespace Zelvarn::Storage {
namespace {

using Streaming::StreamingRequest;

// Bytes step by 7 and each 16,384-byte block starts one higher: byte 0 is 0, byte 16384 is 1.
// Equal offsets in neighbouring blocks therefore differ, and data taken from the wrong block fails
// the comparison.
std::string Pattern(size_t n) {
    std::string bytes(n, 0);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 7 + i / 16384);
    return bytes;
}

// Serves a fixed text and remembers every range asked.
class RecordingSource : public StorageSource {
  public:
    explicit RecordingSource(std::string data) : data_(std::move(data)) {}
    bool Fetch(void* buffer, uint64_t offset, uint32_t size) override {
        std::lock_guard<std::mutex> hold(lock_);
        // Noted before the checks, so refused fetches count as asked too. A range past the end of
        // the text is refused, which makes an extent not clipped to the file fail.
        asked_.emplace_back(offset, size);
        if (fail_ || offset + size > data_.size()) return false;
        memcpy(buffer, data_.data() + offset, size);
        return true;
    }
    std::vector<std::pair<uint64_t, uint32_t>> Asked() {
        std::lock_guard<std::mutex> hold(lock_);
        return asked_;
    }
    bool fail_ = false;

  private:
    std::mutex lock_;
    std::string data_;
    std::vector<std::pair<uint64_t, uint32_t>> asked_;
};

// A backing store that takes no writes.
class RefusingStore : public PartialFileBase {
  public:
    explicit RefusingStore(uint64_t size) : PartialFileBase(size, 1, nullptr) {}
    bool Read(void*, uint64_t, uint64_t) override { return false; }
    bool WriteBlocks(const void*, uint64_t, uint64_t) override { return false; }
    bool FlushBitfield() override { return true; }
    void Close() override {}
    bool Matches(const char*, uint64_t, int32_t) const override { return false; }
};

class StorageManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(StorageManager::Initialize());
        ASSERT_TRUE(StorageManager::Initialize());  // a second call does nothing
    }
    void TearDown() override { StorageManager::Shutdown(); }

    // A unit over a fresh partial file of the size, served from data.
    std::shared_ptr<StorageUnit> Unit(uint64_t size, uint32_t id = 7) {
        data_ = Pattern(size);
        // Takes a count that the test must give back with ReleaseStorageUnit. file_ and remote_
        // are plain pointers into what the unit owns, usable only while it keeps those sources.
        auto unit = GetStorageUnit(id, false);
        auto file = OpenPartialFile(File::GetStackBelowStreaming().get(),
                                    (dir_ / ("f" + std::to_string(id))).c_str(), size, 1);
        EXPECT_TRUE(file);
        file_ = file.get();
        unit->SetBackingStore(std::move(file), size);
        auto remote = std::make_unique<RecordingSource>(data_);
        remote_ = remote.get();
        unit->SetRemoteSource(std::move(remote));
        return unit;
    }

    zvtest::TempDir dir_;
    std::string data_;
    PartialFile* file_ = nullptr;
    RecordingSource* remote_ = nullptr;
};

TEST_F(StorageManagerTest, ReadsTakeMissingBlocksFromTheRemoteSource) {
    auto unit = Unit(100'000);  // seven blocks, the last one 1,696 bytes
    std::string out(100, 0);
    uint32_t count = 100;
    // Bytes 20,000 to 20,099 lie inside block 1, so the whole block from 16384 is fetched for a
    // read of 100.
    ASSERT_TRUE(unit->FetchData(20'000, &count, out.data()));
    EXPECT_EQ(out, data_.substr(20'000, 100));
    EXPECT_EQ(remote_->Asked(), (std::vector<std::pair<uint64_t, uint32_t>>{{16384, 16384}}));
    StorageManager::WaitForWriteBack();
    EXPECT_TRUE(file_->IsRangePresent(16384, 16384));

    // Present and missing blocks in one call: block 1 from the file, the rest remote.
    out.assign(100'000, 0);
    count = 200'000;
    ASSERT_TRUE(unit->FetchData(0, &count, out.data()));
    EXPECT_EQ(count, 100'000u);  // clipped to the file
    EXPECT_EQ(out, data_);
    EXPECT_EQ(remote_->Asked(), (std::vector<std::pair<uint64_t, uint32_t>>{
                                    {16384, 16384}, {0, 16384}, {32768, 100'000 - 32768}}));
    StorageManager::WaitForWriteBack();
    EXPECT_TRUE(file_->IsFullyPresent());
    count = 10;
    EXPECT_FALSE(unit->FetchData(100'000, &count, out.data()));  // at the end
    count = 50;
    ASSERT_TRUE(unit->FetchData(99'990, &count, out.data()));
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(remote_->Asked().size(), 3u);  // everything local now
    ReleaseStorageUnit(7);
}

TEST_F(StorageManagerTest, FailedRemoteFetchReportsTheRange) {
    auto unit = Unit(40'000);
    remote_->fail_ = true;
    std::string out(40'000, 0);
    // One range lies inside a block, the other is two whole blocks; both must report the same
    // error.
    for (auto [offset, count] : {std::pair<uint64_t, uint32_t>{100, 50}, {0, 32768}}) {
        uint32_t n = count;
        EXPECT_FALSE(unit->FetchData(offset, &n, out.data()));
        const File::ErrorMessage* m = File::GetThreadError()->messages;
        ASSERT_TRUE(m);
        EXPECT_EQ(m->code, 104u);
        EXPECT_EQ(m->category, 4u);
        EXPECT_TRUE(
            strstr(m->text, "Zelvarn::Storage::StorageUnit::FetchData - fail to fetch remote"));
    }
    ReleaseStorageUnit(7);
}

TEST_F(StorageManagerTest, RequestsFetchInStepsOfThePool) {
    // 256 full blocks and one of 100 bytes. With runs of at most 127 blocks this takes at least
    // three fetches, so FetchRequest must answer 1 at least twice.
    const uint64_t size = 4 * 1024 * 1024 + 100;
    auto unit = Unit(size);
    auto* request = new StreamingRequest(7, GetStorageUnit(7, true), 0, size);
    // The test's own work item. It keeps the count above zero between steps, so finished block
    // writes cannot settle the state before the Complete call below.
    request->pending = 1;
    int steps = 0, result;
    while ((result = unit->FetchRequest(request)) == 1) {
        ++steps;
        // Lets the queued writes finish, so the next step need not compete with them for pool
        // blocks.
        StorageManager::WaitForWriteBack();
    }
    EXPECT_EQ(result, 0);
    EXPECT_GE(steps, 2);
    for (auto [offset, length] : remote_->Asked()) EXPECT_LE(length, 127u * 16384) << offset;
    request->Complete(false);
    StorageManager::WaitForWriteBack();
    EXPECT_TRUE(request->event.Wait(5000));
    EXPECT_EQ(request->state.load(), Streaming::kRequestPresent);
    const size_t asked = remote_->Asked().size();
    EXPECT_EQ(unit->FetchRequest(request), 0);  // present: nothing fetched
    EXPECT_EQ(remote_->Asked().size(), asked);
    request->Release();
    ReleaseStorageUnit(7);
}

TEST_F(StorageManagerTest, FailedWriteBackEndsTheRequestFailed) {
    auto unit = GetStorageUnit(9, false);
    unit->SetBackingStore(std::make_unique<RefusingStore>(40'000), 40'000);
    unit->SetRemoteSource(std::make_unique<RecordingSource>(Pattern(40'000)));
    auto* request = new StreamingRequest(9, GetStorageUnit(9, true), 0, 40'000);
    request->pending = 1;
    // The fetch itself succeeds, so the step answers 0. The refusal shows up only when the queued
    // blocks are written, and it decides the state even though the test completes its own item
    // without failure.
    EXPECT_EQ(unit->FetchRequest(request), 0);
    request->Complete(false);
    ASSERT_TRUE(request->event.Wait(5000));
    EXPECT_EQ(request->state.load(), Streaming::kRequestWriteFailed);
    request->Release();
    ReleaseStorageUnit(9);
}

TEST_F(StorageManagerTest, FullPoolFailsUnalignedReadsAndWritesAlignedOnesDirectly) {
    auto unit = Unit(100'000);
    // 127 and 1 take all 128 blocks; one run cannot hold more than 127.
    const BlockPool::Run a = BlockPool::Allocate(127), b = BlockPool::Allocate(1);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(BlockPool::AllocateLongestRun(1), 0u);
    std::string out(32768, 0);
    uint32_t count = 100;
    // A read of 100 bytes at 10 needs a pool block to hold its whole block, and none is free.
    EXPECT_FALSE(unit->FetchData(10, &count, out.data()));
    count = 32768;
    // Offset and count are whole blocks, so the data can go straight into the caller's buffer and
    // from there to the file.
    ASSERT_TRUE(unit->FetchData(16384, &count, out.data()));
    EXPECT_EQ(out, data_.substr(16384, 32768));
    EXPECT_TRUE(file_->IsRangePresent(16384, 32768));  // written at once
    auto* request = new StreamingRequest(7, GetStorageUnit(7, true), 0, 100'000);
    // Blocks outside the range just read are still missing, and without a free pool block the step
    // can only fail.
    EXPECT_EQ(unit->FetchRequest(request), 2);
    request->Release();
    BlockPool::Release(a);
    BlockPool::Release(b);
    EXPECT_EQ(BlockPool::FreeBlocks(), BlockPool::kBlocks);
    ReleaseStorageUnit(7);
}

TEST(BlockPool, RunsArePackedAndCapped) {
    const BlockPool::Run all = BlockPool::AllocateLongestRun(500);
    EXPECT_EQ(BlockPool::RunCount(all), 127u);  // 128 cannot be expressed
    EXPECT_EQ(BlockPool::RunFirst(all), 0u);
    const BlockPool::Run last = BlockPool::Allocate(1);
    EXPECT_EQ(BlockPool::RunFirst(last), 127u);
    EXPECT_EQ(BlockPool::Allocate(1), 0u);
    // 49,153 bytes round up to four blocks, which now need two releases.
    BlockPool::AddReference(all, 3 * 16384 + 1);  // the first four blocks are used twice
    BlockPool::Release(all);
    // Blocks 0 to 3 keep their second use and block 127 is still held: 128 - 5 = 123.
    EXPECT_EQ(BlockPool::FreeBlocks(), 123u);
    EXPECT_EQ(BlockPool::Allocate(124), 0u);
    const BlockPool::Run again = BlockPool::Allocate(2);
    EXPECT_EQ(BlockPool::RunFirst(again), 4u);  // the first free run that fits
    BlockPool::Release(again);
    // The second use of blocks 0 to 3, packed by hand: the first block in the low seven bits, the
    // count above them.
    BlockPool::Release(BlockPool::Run{0 | (4u << 7)});
    BlockPool::Release(last);
    EXPECT_EQ(BlockPool::FreeBlocks(), 128u);
}

// Stands outside the fixture, whose SetUp requires a successful start. The fake is declared before
// its installer, so it outlives the installation.
TEST(StorageManagerStart, AThreadThatCannotStartFailsInitialisation) {
    zvtest::FakeThreadSystem threads;
    threads.failStart = true;
    zvtest::ScopedThreadSystem installed(&threads);
    EXPECT_FALSE(StorageManager::Initialize());
    EXPECT_FALSE(StorageManager::IsInitialized());
    EXPECT_FALSE(GetStorageUnit(3, false));
    StorageManager::Shutdown();  // returns at once
}

}  // namespace
}  // namespace Zelvarn::Storage
