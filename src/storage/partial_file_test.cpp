/*
 * Runs the single-file and split layouts in a temporary directory and checks the files they leave,
 * down to single bytes. The fixture replaces the retry sleep with a recorder, so failed opens take
 * no real time and their delays can be compared. Other lock holders are played by a second
 * descriptor with flock, and their death by closing it and setting old file times. File objects
 * often sit in an inner scope because their destruction stores the last bits and deletes the lock
 * file, which the checks after the scope rely on.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error/thread_error.h"
#include "core/file/file.h"
#include "storage/partial_file.h"
#include "storage/partial_header.h"
#include "storage/retry_sleep.h"
#include "storage/split_partial_file.h"
#include "support/file_fake.h"
#include "support/temp_dir.h"

namespace Zelvarn::Storage {
namespace {

using zvtest::ReadFile;
using zvtest::TempDir;

constexpr uint64_t kSize = 40'000;  // three blocks, the last one 7,232 bytes

// Shared by the sleep functions and the tests; SetUp empties it so that a count belongs to one
// test.
std::vector<uint32_t> sleeps;
void RecordSleep(uint32_t ms) {
    sleeps.push_back(ms);
}

std::string Bytes(const std::string& text, size_t offset, size_t count) {
    return text.substr(offset, count);
}

uint32_t U32(const std::string& s, size_t at) {
    uint32_t v;
    // Copied out because the fields can sit at odd offsets such as 40,005, where a direct read
    // would be misaligned.
    memcpy(&v, s.data() + at, 4);
    return v;
}
uint64_t U64(const std::string& s, size_t at) {
    uint64_t v;
    memcpy(&v, s.data() + at, 8);
    return v;
}

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    // The step of 31 is odd, so a value returns only after 256 positions and data shifted by less
    // than that does not match.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + seed);
    return v;
}

bool HasMessage(const char* text, uint32_t code, uint32_t category) {
    // Searches the thread's whole message list, so a message recorded before the call under test
    // matches as well.
    for (const File::ErrorMessage* m = File::GetThreadError()->messages; m; m = m->next)
        if (strstr(m->text, text) && m->code == code && m->category == category) return true;
    return false;
}

class PartialFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sleeps.clear();
        SetRetrySleep(RecordSleep);
    }
    // Takes the recorder out again so that it does not stay installed after the test.
    void TearDown() override { SetRetrySleep(nullptr); }

    std::string Path(const char* name = "pkg.tvk") const { return (dir_ / name).string(); }
    // With the defaults, repeated calls within a test reopen the same path under the same size and
    // version.
    std::unique_ptr<PartialFile> Open(uint64_t size = kSize, int32_t version = 7) {
        return OpenPartialFile(File::GetStackBelowStreaming().get(), Path().c_str(), size, version);
    }
    std::unique_ptr<SplitPartialFile> OpenSplit(uint64_t size = kSize, int32_t version = 7) {
        return OpenSplitPartialFile(File::GetStackBelowStreaming().get(), Path().c_str(), size,
                                    version);
    }

    TempDir dir_;
};

TEST_F(PartialFileTest, SingleLayoutIsByteExact) {
    const auto data = Pattern(kSize, 3);
    {
        auto file = Open();
        ASSERT_TRUE(file);
        EXPECT_FALSE(file->LacksLock());
        EXPECT_EQ(file->BlockCount(), 3u);
        EXPECT_TRUE(file->WriteBlocks(data.data(), 0, 16384));
        // The last block is only 7,232 bytes long; it is accepted because it ends exactly at the
        // total size.
        EXPECT_TRUE(file->WriteBlocks(data.data() + 32768, 32768, kSize - 32768));
        EXPECT_TRUE(file->IsRangePresent(0, 16384));
        // Bytes 16,000 to 16,999 run into block 1, which was not written, so one missing block is
        // enough for false.
        EXPECT_FALSE(file->IsRangePresent(16000, 1000));
        // Present bytes are counted in whole blocks, so the short block 2 adds 16,384 as well.
        EXPECT_EQ(file->GetBytesPresent(), 2u * 16384);
        EXPECT_TRUE(std::filesystem::exists(Path() + ".lock"));
    }
    // The destructor has closed the file and released the lock by now, and the presence bits are
    // on disk.
    EXPECT_FALSE(std::filesystem::exists(Path() + ".lock"));
    const std::string disk = ReadFile(Path());
    // 40,000 bytes of data, one bitfield byte for three blocks and the 24-byte trailer.
    ASSERT_EQ(disk.size(), 40'025u);
    EXPECT_EQ(Bytes(disk, 0, 16384), std::string(data.begin(), data.begin() + 16384));
    EXPECT_EQ(static_cast<uint8_t>(disk[40'000]), 0x05);  // blocks 0 and 2
    EXPECT_EQ(Bytes(disk, 40'001, 4), "ptv3");
    EXPECT_EQ(U32(disk, 40'005), 3u);
    // The trailer's fields follow each other without gaps: version, then the total size in eight
    // bytes, then the block size.
    EXPECT_EQ(U32(disk, 40'009), 7u);
    EXPECT_EQ(U64(disk, 40'013), kSize);
    EXPECT_EQ(U32(disk, 40'021), 16384u);
}

TEST_F(PartialFileTest, ReopeningKeepsOrDropsPresence) {
    const auto data = Pattern(kSize, 9);
    {
        auto file = Open();
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->WriteBlocks(data.data() + 16384, 16384, 16384));
    }
    struct Case {
        uint64_t size;
        int32_t version;
        // A negated version still fits, as the header check ignores the sign. One byte more in
        // size asks for a file of 40,026 bytes, so the 40,025 on disk do not match and presence
        // starts empty.
        bool kept;
    } cases[] = {{kSize, 7, true}, {kSize, -7, true}, {kSize, 8, false}, {kSize + 1, 7, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " " << c.version);
        {
            auto file = Open(c.size, c.version);
            ASSERT_TRUE(file);
            // Only block 1 was written, so this range covers exactly the block whose bit should
            // survive.
            EXPECT_EQ(file->IsRangePresent(16384, 16384), c.kept);
            if (c.kept) {
                std::vector<uint8_t> back(100);
                ASSERT_TRUE(file->Read(back.data(), 20000, 100));
                EXPECT_EQ(0, memcmp(back.data(), data.data() + 20000, 100));
            }
        }
        // Put the first state back for the next row.
        auto again = Open();
        ASSERT_TRUE(again);
        // Needed because the rows with another version or size have rewritten the header and
        // dropped the bits.
        ASSERT_TRUE(again->WriteBlocks(data.data() + 16384, 16384, 16384));
    }
}

TEST_F(PartialFileTest, DataOfExactlyTheTotalSizeIsComplete) {
    const auto data = Pattern(kSize, 1);
    // Plain data with no bitfield or trailer, as a finished file would look.
    zvtest::WriteFile(Path(), std::string(data.begin(), data.end()));
    {
        auto file = Open();
        ASSERT_TRUE(file);
        EXPECT_TRUE(file->IsFullyPresent());
        EXPECT_EQ(file->GetBytesPresent(), kSize);
    }
    const std::string disk = ReadFile(Path());
    ASSERT_EQ(disk.size(), 40'025u);
    EXPECT_EQ(Bytes(disk, 0, kSize), std::string(data.begin(), data.end()));
    // All eight bits are set although there are three blocks, because SetAllPresent fills whole
    // bytes.
    EXPECT_EQ(static_cast<uint8_t>(disk[40'000]), 0xFF);
    auto reopened = Open();
    ASSERT_TRUE(reopened);
    // This time the presence comes from the trailer and bitfield: 0xFF is cut to 0x07 on reading,
    // which still means all three blocks.
    EXPECT_TRUE(reopened->IsFullyPresent());
}

TEST_F(PartialFileTest, WriteBlocksChecksItsRange) {
    auto file = Open();
    ASSERT_TRUE(file);
    const auto data = Pattern(3 * 16384, 2);
    struct Case {
        uint64_t offset, count;
        bool ok;
    } cases[] = {
        {100, 16384, false},           // not at a block start
        {0, 1000, false},              // part of a block that does not end the file
        {32768, 1000, false},          // the last block, but short of the end
        {32768, kSize - 32768, true},  // the last block up to the end
        {16384, 2 * 16384, false},     // past the end
        {0, 2 * 16384, true},
    };
    // The rows share one file, so the accepted ones add up: the fourth writes block 2 and the
    // sixth blocks 0 and 1.
    for (const Case& c : cases)
        EXPECT_EQ(file->WriteBlocks(data.data(), c.offset, c.count), c.ok)
            << c.offset << "+" << c.count;
    // Holds because refused writes change nothing and the two accepted ones cover all the blocks.
    EXPECT_TRUE(file->IsFullyPresent());
}

TEST_F(PartialFileTest, PresenceOperations) {
    // The total is 81,930 bytes, so block 5 holds just 10 of them.
    auto file = Open(5 * 16384 + 10);  // six blocks
    ASSERT_TRUE(file);
    const auto data = Pattern(6 * 16384, 4);
    // Blocks 0 to 3 are present from here on; 4 and 5 are never written.
    ASSERT_TRUE(file->WriteBlocks(data.data(), 0, 4 * 16384));
    // The range ends at byte 20,000, inside block 1, so both blocks lose their bits as a whole.
    EXPECT_TRUE(file->MarkRangeMissing(10'000, 10'001));  // touches blocks 0 and 1
    EXPECT_FALSE(file->IsRangePresent(0, 1));
    EXPECT_FALSE(file->IsRangePresent(16384, 1));
    EXPECT_TRUE(file->IsRangePresent(32768, 2 * 16384));
    // An empty range succeeds without changing a bit.
    EXPECT_TRUE(file->MarkRangeMissing(0, 0));
    // The first 2,768 bytes of the range lie in missing block 1 and do not count; the other 7,232
    // lie in block 2.
    EXPECT_EQ(file->GetBytesPresentInRange(30'000, 10'000), 10'000u - (32768 - 30'000));

    BlockRun run;
    // False because the run of blocks 0 and 1 stops at present block 2, with more of the range
    // left to scan.
    EXPECT_FALSE(file->GetFirstMissingRun(0, 5 * 16384 + 10, &run));
    EXPECT_EQ(run.offset, 0u);
    EXPECT_EQ(run.count, 2u);
    // True because blocks 4 and 5 are missing up to the end of the range.
    EXPECT_TRUE(file->GetFirstMissingRun(65536, 16394, &run));
    EXPECT_EQ(run.offset, 65536u);
    EXPECT_EQ(run.size, 16394u);  // the last block stops at the end of the file

    FetchExtent extent{20'000, 60'000};
    EXPECT_TRUE(file->SkipPresent(extent));  // block 1 is missing: nothing skipped
    EXPECT_EQ(extent.start, 20'000u);
    // Starts inside present block 2, so blocks 2 and 3 are skipped and 27,464 bytes remain from
    // 65,536 on.
    extent = {33'000, 60'000};
    EXPECT_TRUE(file->SkipPresent(extent));
    EXPECT_EQ(extent.start, 65536u);
    // Blocks past the end count as missing too, so the extent still reaches to 93,000 here.
    EXPECT_TRUE(file->GetMissingExtent(extent));
    file->AlignRange(extent);
    EXPECT_EQ(extent.start, 65536u);
    // Aligning rounds the end up to 98,304 and then cuts it to the file's 81,930 bytes, which
    // leaves 16,394.
    EXPECT_EQ(extent.size, 16394u);
    EXPECT_EQ(extent.blockCount, 2u);
    EXPECT_FALSE(file->IsRangePresent(kSize * 10, 1));  // past the end is never present
}

TEST_F(PartialFileTest, AnotherHolderOfTheLockKeepsPresenceOffDisk) {
    const std::string lockPath = Path() + ".lock";
    int held = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(held, 0);
    // A flock lock belongs to the open file description, so this descriptor can stand for another
    // process inside the same test.
    ASSERT_EQ(0, flock(held, LOCK_EX | LOCK_NB));
    {
        // A fresh file needs the lock for its header: no file can be made.
        EXPECT_FALSE(Open());
        // One sleep for each attempt: a missing lock leaves no partial-file message, so nothing
        // ends the retries early.
        EXPECT_EQ(sleeps.size(), 10u);
        EXPECT_TRUE(HasMessage("Fail to create lock: ", 3, 2));
        EXPECT_EQ(File::GetThreadError()->errorCode, 3u);
    }
    ::close(held);
    ::unlink(lockPath.c_str());
    const auto data = Pattern(kSize, 5);
    {
        auto file = Open();
        // Leaves a file with a valid header behind, so that the next open can succeed without the
        // lock.
        ASSERT_TRUE(file);
    }
    held = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_EQ(0, flock(held, LOCK_EX | LOCK_NB));
    {
        auto file = Open();
        ASSERT_TRUE(file);
        // An existing header needs no write, so the file opens while the lock is held elsewhere.
        EXPECT_TRUE(file->LacksLock());
        EXPECT_TRUE(file->WriteBlocks(data.data(), 0, 16384));  // data written, bits not
    }
    std::string disk = ReadFile(Path());
    // The data of block 0 has arrived but its bit has not, so a later open has to treat the block
    // as missing.
    EXPECT_EQ(static_cast<uint8_t>(disk[40'000]), 0x00);
    EXPECT_EQ(Bytes(disk, 0, 16384), std::string(data.begin(), data.begin() + 16384));

    // A lock file older than 50 seconds is taken over.
    timespec old[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
    ASSERT_EQ(0, futimens(held, old));
    ::close(held);  // the stale file stays behind, as after a crash
    held = ::open(lockPath.c_str(), O_RDWR);
    ASSERT_EQ(0, futimens(held, old));
    ::close(held);
    {
        auto file = Open();
        ASSERT_TRUE(file);
        EXPECT_FALSE(file->LacksLock());
        EXPECT_TRUE(file->WriteBlocks(data.data() + 16384, 16384, 16384));
    }
    disk = ReadFile(Path());
    // Just block 1: the bit for block 0 never reached the disk, and the file object that knew of
    // it is gone.
    EXPECT_EQ(static_cast<uint8_t>(disk[40'000]), 0x02);
}

// The other holder of the lock goes away during the first retry sleep: it exits (deleting its
// lock file) or dies (leaving one last written a minute ago).
struct GoneHolder {
    // Negative once the holder is gone, which also tells the sleep function that its work is done.
    int fd = -1;
    std::string path;
    bool dies = false;
} goneHolder;

void SleepWhileTheHolderGoes(uint32_t ms) {
    sleeps.push_back(ms);
    // Later sleeps are still recorded but leave the lock file alone.
    if (goneHolder.fd < 0) return;
    if (goneHolder.dies) {
        // The file stays in this case, so it must look older than 50 seconds before ReadyToWrite
        // will try to take it.
        timespec old[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
        futimens(goneHolder.fd, old);
    } else {
        ::unlink(goneHolder.path.c_str());
    }
    ::close(goneHolder.fd);
    goneHolder.fd = -1;
}

// A fresh file waits for the lock its header needs: once the holder is gone, the next attempt
// takes the lock over, as a presence write would, instead of failing every attempt.
TEST_F(PartialFileTest, AFreshFileTakesTheLockOverOnceItsHolderIsGone) {
    // The two rounds cover both ways in which IsStale says yes: no lock file, and an old one.
    for (bool dies : {false, true}) {
        SCOPED_TRACE(dies ? "holder dies" : "holder exits");
        sleeps.clear();
        // Without this, the second round would find the first round's header and open without
        // needing the lock.
        std::filesystem::remove(Path());
        goneHolder.path = Path() + ".lock";
        goneHolder.dies = dies;
        goneHolder.fd = ::open(goneHolder.path.c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(goneHolder.fd, 0);
        ASSERT_EQ(0, flock(goneHolder.fd, LOCK_EX | LOCK_NB));
        // Installed just around the open, since the holder has to vanish between two attempts of
        // the same call.
        SetRetrySleep(SleepWhileTheHolderGoes);
        auto file = Open();
        SetRetrySleep(RecordSleep);
        // Closes the descriptor in case no sleep ran, so that it is not carried into the next
        // round.
        if (goneHolder.fd >= 0) ::close(goneHolder.fd);
        goneHolder.fd = -1;
        ASSERT_TRUE(file);
        EXPECT_FALSE(file->LacksLock());
        // The first attempt fails for want of the lock, the holder goes during the sleep, and the
        // second attempt succeeds.
        EXPECT_EQ(sleeps.size(), 1u);
        EXPECT_EQ(ReadFile(Path()).size(), 40'025u);
    }
}

TEST_F(PartialFileTest, StaleLockIsTakenOverOnlyWhenOld) {
    const auto data = Pattern(kSize, 5);
    { ASSERT_TRUE(Open()); }
    const std::string lockPath = Path() + ".lock";
    // One age on each side of the 50-second limit.
    for (int age : {10, 60}) {
        SCOPED_TRACE(age);
        int held = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_EQ(0, flock(held, LOCK_EX | LOCK_NB));
        // The open works without the lock because the file already has its header from the line
        // before the loop.
        auto file = Open();
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->LacksLock());
        // The holder dies: its lock file stays, with its last write `age` seconds ago.
        timespec when[2] = {{time(nullptr) - age, 0}, {time(nullptr) - age, 0}};
        ASSERT_EQ(0, futimens(held, when));
        ::close(held);
        EXPECT_TRUE(file->WriteBlocks(data.data(), 0, 16384));
        // Reports success for both ages. At 60 seconds it takes the lock and writes the bit; at 10
        // it leaves the bit in memory.
        EXPECT_TRUE(file->FlushBitfield());
        EXPECT_EQ(file->LacksLock(), age < 50);
        // Destroyed while the lock file is still there, because Close tries to write the bits once
        // more and must meet the same age.
        file.reset();
        ::unlink(lockPath.c_str());
        auto check = Open();
        ASSERT_TRUE(check);
        // The bit is on disk only where the old lock was taken over.
        EXPECT_EQ(check->IsRangePresent(0, 1), age >= 50);
        // Clears what the round may have stored, so the next one starts with no block present.
        ASSERT_TRUE(check->MarkRangeMissing(0, kSize));
    }
}

TEST_F(PartialFileTest, FullDiskEndsTheRetriesWithItsMessage) {
    zvtest::FakeFileApi files;
    files.Fail(zvtest::FakeFileApi::kWrite, 1, ENOSPC);
    EXPECT_FALSE(Open());
    // The partial-file message ends the loop before the first sleep, since waiting is not expected
    // to free the disk.
    EXPECT_TRUE(sleeps.empty());
    EXPECT_TRUE(HasMessage("Failed to create data archive - Insufficient disk space", 11, 22));
    // Two messages are left: the cause, then the step that failed.
    EXPECT_TRUE(HasMessage("Storage::PartialFile::RebuildHeader - Failed to write to disk", 0, 22));
    // The lock had been taken before the failure and is released when the open returns.
    EXPECT_FALSE(std::filesystem::exists(Path() + ".lock"));
}

TEST_F(PartialFileTest, SizesTheDiskCannotHoldAreRefusedAtOnce) {
    const struct {
        uint64_t size;
        bool opens;
    } cases[] = {
        {0, true},                   // no blocks, no bitfield
        {16384, true},               // one whole block
        {16385, true},               // one byte into a second block
        {uint64_t{1} << 62, false},  // more than any disk; a bitfield of 32 TiB
        {UINT64_MAX, false},         // the file's length wraps
    };
    for (const auto& c : cases) {
        for (const bool split : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.size << (split ? " split" : " single"));
            // Emptied for each case, so that no header or lock from an earlier size or layout has
            // a say.
            for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
                std::filesystem::remove_all(entry.path());
            // The thread keeps messages from earlier cases, so just those after this mark are
            // counted.
            const int64_t before = NewestErrorSequence();
            std::unique_ptr<PartialFileBase> file;
            if (split)
                file = OpenSplit(c.size);
            else
                file = Open(c.size);
            EXPECT_EQ(file != nullptr, c.opens);
            const File::ErrorMessage* newest = File::GetThreadError()->messages;
            EXPECT_EQ(HasPartialFileMessageSince(before), !c.opens);
            if (!c.opens) {
                ASSERT_TRUE(newest);
                EXPECT_STREQ(newest->text,
                             "Failed to create data archive - Insufficient disk space");
                EXPECT_EQ(newest->code, 11u);
                EXPECT_EQ(newest->category, 22u);
                // The size is checked before the lock is created, so a refusal leaves no lock file
                // behind.
                EXPECT_FALSE(std::filesystem::exists(Path() + ".lock"));
            }
            if (file) {
                EXPECT_EQ(file->GetTotalSize(), c.size);
                // Size 0 is left out because an empty range always counts as present.
                EXPECT_FALSE(file->IsRangePresent(0, c.size) && c.size > 0);
                // Closing first frees the lock, and the open below then has to accept the header
                // this one wrote.
                file.reset();
                EXPECT_TRUE(split ? OpenSplit(c.size) != nullptr : Open(c.size) != nullptr);
            }
        }
    }
    // Neither the accepted nor the refused sizes needed a second attempt.
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(PartialFileTest, OpenRetriesWithTheGrowingDelays) {
    // A folder cannot be opened as the data file, so all ten attempts fail in the same way without
    // a partial-file message.
    std::filesystem::create_directory(Path());  // a folder where the data file should be
    EXPECT_FALSE(Open());
    // The full list is expected because the delay after the last failure is slept as well.
    EXPECT_EQ(sleeps,
              std::vector<uint32_t>(std::begin(kOpenRetryDelays), std::end(kOpenRetryDelays)));
}

TEST_F(PartialFileTest, LinksInPlaceOfTheLockOrTheDataAreNotFollowed) {
    TempDir outside;
    const auto target = outside / "victim";
    zvtest::WriteFile(target, "keep");
    // The target exists with known content, so a write through the link would show in the check
    // below.
    std::filesystem::create_symlink(target, Path() + ".lock");
    EXPECT_FALSE(Open());  // without the lock a fresh file gets no header
    EXPECT_EQ(ReadFile(target), "keep");
    std::filesystem::remove(Path() + ".lock");
    // The failed open may have left a data file, which has to go before a link can take its name.
    std::filesystem::remove(Path());
    std::filesystem::create_symlink(target, Path());
    EXPECT_FALSE(Open());
    // The split layout opens its data file by its own route, so it is checked separately.
    EXPECT_FALSE(OpenSplit());
    EXPECT_EQ(ReadFile(target), "keep");
}

TEST_F(PartialFileTest, FilesAreNeverWritableByOthers) {
    // With no mask from the process, the modes found below are those the code asked for.
    const mode_t saved = umask(0);  // even with nothing masked
    {
        auto single = Open();
        ASSERT_TRUE(single);
        auto split = OpenSplitPartialFile(File::GetStackBelowStreaming().get(),
                                          Path("s.bin").c_str(), kSize, 1);
        ASSERT_TRUE(split);
        // Checked while both files are open, since the lock file is deleted when they close.
        for (const std::string& path :
             {Path(), Path() + ".lock", Path("s.bin"), Path("s.bin") + ".meta"}) {
            struct stat info {};
            ASSERT_EQ(0, ::stat(path.c_str(), &info)) << path;
            // Leaves the permission bits beyond 0644: a mode of 0664 would give 0020 and fail.
            EXPECT_EQ(info.st_mode & 0777 & ~0644, 0u) << path;
        }
    }
    // The mask belongs to the whole process, so the tests that follow need it back.
    umask(saved);
}

TEST_F(PartialFileTest, SplitLayoutIsByteExact) {
    const auto data = Pattern(kSize, 6);
    {
        auto file = OpenSplit();
        ASSERT_TRUE(file);
        // The data file has its final length from the start and no trailer, because presence lives
        // in the .meta file.
        EXPECT_EQ(ReadFile(Path()).size(), kSize);
        ASSERT_TRUE(file->WriteBlocks(data.data() + 16384, 16384, 16384));
        // Persisted at once.
        const std::string meta = ReadFile(Path() + ".meta");
        // A 24-byte header and one bitfield byte for three blocks.
        ASSERT_EQ(meta.size(), 25u);
        EXPECT_EQ(Bytes(meta, 0, 8), "PARTIAL1");
        EXPECT_EQ(U64(meta, 8), kSize);
        EXPECT_EQ(U32(meta, 16), 7u);
        EXPECT_EQ(U32(meta, 20), 16384u);
        // Bit 1 is there while the file is still open, whereas the single layout may hold it back
        // until a timed flush or the close.
        EXPECT_EQ(static_cast<uint8_t>(meta[24]), 0x02);
    }
    EXPECT_FALSE(std::filesystem::exists(Path() + ".lock"));
    EXPECT_EQ(ReadFile(Path()).size(), kSize);
    {
        auto file = OpenSplit();
        ASSERT_TRUE(file);
        EXPECT_TRUE(file->IsRangePresent(16384, 16384));
        std::vector<uint8_t> back(16384);
        ASSERT_TRUE(file->Read(back.data(), 16384, 16384));
        EXPECT_EQ(0, memcmp(back.data(), data.data() + 16384, 16384));
        // Block 0 was never written, so the read is refused even though the file has bytes at that
        // place.
        EXPECT_FALSE(file->Read(back.data(), 0, 100));  // missing
    }
    {
        // A new version of the same size must not reuse the old presence.
        auto file = OpenSplit(kSize, 8);
        ASSERT_TRUE(file);
        EXPECT_FALSE(file->IsRangePresent(16384, 16384));
    }
    const std::string meta = ReadFile(Path() + ".meta");
    EXPECT_EQ(U32(meta, 16), 8u);
    // Opening under version 8 was enough to store an empty bitfield; no block was written in
    // between.
    EXPECT_EQ(static_cast<uint8_t>(meta[24]), 0x00);
}

TEST_F(PartialFileTest, HeaderReaders) {
    uint8_t bytes[kHeaderSize];
    WriteTrailer({kSize, -3, kBlockSize}, bytes);
    auto trailer = ParseTrailer(bytes);
    ASSERT_TRUE(trailer);
    // Stored as -3 and asked for as 3: the comparison ignores the sign.
    EXPECT_TRUE(HeaderFits(*trailer, kSize, 3));
    EXPECT_FALSE(HeaderFits(*trailer, kSize, 4));
    bytes[20] = 0, bytes[21] = 0, bytes[22] = 0, bytes[23] = 0;  // block size 0
    EXPECT_FALSE(ParseTrailer(bytes));
    WriteTrailer({kSize, 1, 512}, bytes);
    // A block size of 512 can be parsed, so it is the comparison with the expected values that
    // turns it down.
    EXPECT_FALSE(HeaderFits(*ParseTrailer(bytes), kSize, 1));  // not our block size
    // Changes the low byte of the 3 that follows "ptv3", so the trailer is refused although its
    // first four bytes still match.
    bytes[4] = 2;
    EXPECT_FALSE(ParseTrailer(bytes));
    WriteMetaHeader({kSize, 1, kBlockSize}, bytes);
    EXPECT_TRUE(ParseMetaHeader(bytes));
    // Turns "PARTIAL1" into "PARTIAL2"; the last character of the mark counts too.
    bytes[7] = '2';
    EXPECT_FALSE(ParseMetaHeader(bytes));
    EXPECT_EQ(BitfieldBytes(kSize, kBlockSize), 1u);
    // Nine blocks need a ninth bit and so a second byte, while the three blocks above fit into
    // one.
    EXPECT_EQ(BitfieldBytes(9 * 16384, kBlockSize), 2u);
    EXPECT_EQ(BitfieldBytes(0, kBlockSize), 0u);
}

}  // namespace
}  // namespace Zelvarn::Storage
