/*
 * Tests the I/O stacks through real opens and through file objects put together by hand. The first
 * tests cover stack sharing and memory files, the next ones the lock and hash units, and the last
 * ones loose files with the unbuffered, block cache and write check units. Loose files are written
 * under the fixture's temporary directory and compared with the source bytes after closing, so
 * data still held in a layer would show up as a difference. The source data comes from seeded
 * generators.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/hash/md5.h"
#include "support/test_data_support.h"
#include "support/trovik_test_support.h"
#include "trovik/archive_handles.h"
#include "trovik/memory_file.h"
#include "trovik/unbuffered_unit.h"

namespace {

using namespace Zelvarn::Trovik;
using System_Trovik::FileObject;
using System_Trovik::FileRef;
using System_Trovik::IoRequest;
using System_Trovik::IOStackManager;
using zvtest::TvkBuilder;

class IoStack : public zvtest::TrovikTest {};

// A plain and a sectored member opened with the same flags share one stack, while the lock flag
// changes the mask and so gives another.
TEST_F(IoStack, StacksAreSharedPerMask) {
    const ArchiveHandle archive =
        OpenBytes(TvkBuilder().AddPlain("a", "1").AddSectored("b", "2").Build());
    HQFILERecord* a = nullptr;
    HQFILERecord* b = nullptr;
    HQFILERecord* locked = nullptr;
    ASSERT_EQ(QFileOpenFile(archive, "a", 0, &a), 1);
    // The count covers the whole process and may include stacks from earlier tests, so it is taken
    // after the first open and compared only with itself.
    const uint32_t built = IOStackManager::StackCount();
    ASSERT_EQ(QFileOpenFile(archive, "b", 0, &b), 1);
    EXPECT_EQ(a->file->stack(), b->file->stack());
    EXPECT_EQ(IOStackManager::StackCount(), built);
    ASSERT_EQ(QFileOpenFile(archive, "a", kFileLocked, &locked), 1);
    EXPECT_NE(locked->file->stack(), a->file->stack());
    EXPECT_EQ(locked->file->stack()->bits & System_Trovik::kUnitLock, System_Trovik::kUnitLock);
    EXPECT_EQ(a->file->stack()->bits & System_Trovik::kUnitLock, 0u);
    QFileCloseFile(a);
    QFileCloseFile(b);
    QFileCloseFile(locked);
}

TEST_F(IoStack, MemoryFile) {
    const std::string bytes = "0123456789";
    HQFILERecord* file = System_Trovik::OpenMemoryFile(bytes.data(), bytes.size(), "m");
    ASSERT_NE(file, nullptr);
    FileObject* object = file->file.get();
    char buffer[16];
    // The length is both input and output, so it is set again before each read. Of 10 bytes, a
    // read of 4 at position 8 gives 2, at position 10 it succeeds with 0, and at position 11 it
    // fails.
    uint32_t length = 4;
    ASSERT_TRUE(object->Read(buffer, 8, &length));
    EXPECT_EQ(length, 2u);
    length = 4;
    ASSERT_TRUE(object->Read(buffer, 10, &length));
    EXPECT_EQ(length, 0u);
    length = 4;
    EXPECT_FALSE(object->Read(buffer, 11, &length));
    // A write takes a copy; the caller's bytes stay as they were.
    ASSERT_TRUE(object->Write("AB", 12, 2));
    EXPECT_EQ(object->GetSize(), 14);
    EXPECT_EQ(bytes, "0123456789");
    length = 14;
    ASSERT_TRUE(object->Read(buffer, 0, &length));
    // Writing at 12 leaves a gap at bytes 10 and 11, which must read as zeros. The explicit length
    // 14 keeps the string from ending at the first of them.
    EXPECT_EQ(std::string(buffer, 14), std::string("0123456789\0\0AB", 14));
    EXPECT_FALSE(object->SetSize(uint64_t{1} << 32));
    EXPECT_TRUE(object->SetSize(3));
    EXPECT_EQ(object->GetSize(), 3);
    QFileCloseFile(file);

    // A memory file may start with no bytes at all and must then grow by writing.
    HQFILERecord* grown = System_Trovik::OpenMemoryFile(nullptr, 0, "grown");
    const std::string big = zvtest::RandomBytes(100000, 1);
    ASSERT_TRUE(grown->file->Write(big.data(), 0, static_cast<uint32_t>(big.size())));
    std::string back(big.size(), '\0');
    ASSERT_TRUE(grown->file->ReadExact(back.data(), 0, static_cast<uint32_t>(back.size())));
    EXPECT_TRUE(back == big);
    QFileCloseFile(grown);
}

// One record shared by threads, opened with the per-file lock.
TEST_F(IoStack, LockedFileSharedBetweenThreads) {
    const std::string data = zvtest::TextBytes(64 * 1024, 3);
    const ArchiveHandle archive = OpenBytes(TvkBuilder().AddSectored("t", data).Build());
    HQFILERecord* file = nullptr;
    ASSERT_EQ(QFileOpenFile(archive, "t", kFileLocked, &file), 1);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // The start leaves room for 300 bytes before the end, so a short read is a failure
                // too. The largest start is 3 * 7919 + 199 * 131 = 49826, and the ranges of
                // different threads overlap.
                const uint64_t position = (t * 7919 + i * 131) % (data.size() - 300);
                std::string part(300, '\0');
                uint32_t length = 300;
                if (!file->file->Read(part.data(), position, &length) || length != 300 ||
                    part != data.substr(position, 300))
                    ++failures;
            }
        });
    }
    // The counter is checked only after all threads have ended, and data and file outlive them
    // because the lambdas hold references to both.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    QFileCloseFile(file);
}

// The hash unit over a memory file that stands for a member of an archive.
TEST_F(IoStack, HashUnitStoresCrcAndMd5WhenTheLastByteIsWritten) {
    const ArchiveHandle archive =
        OpenBytes(TvkBuilder().AddPlain("a", "abc").Build(), kOpenLoadTables);
    const std::string data = zvtest::TextBytes(10000, 4);
    FileObject* object = FileObject::Create("member", 0, 0);
    FileRef file(object);
    // The archive and block index tie the object to block 0, whose entry is checked at the end of
    // the test.
    object->archive = GetArchiveRef(archive);
    object->blockIndex = 0;
    IoRequest sized{};
    sized.buffer = const_cast<char*>(data.data());
    // The file starts at its full 10000 bytes, so the hash unit can tell that the first write,
    // ending at 6000, is not the last one.
    sized.value = data.size();
    ASSERT_TRUE(object->Open(
        IOStackManager::GetStack(System_Trovik::kUnitMemory | System_Trovik::kUnitHash), &sized));
    ASSERT_TRUE(object->Write(data.data(), 0, 6000));
    EXPECT_EQ(object->entry.crc32, 0u);
    ASSERT_TRUE(object->Write(data.data() + 6000, 6000, 4000));
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    EXPECT_EQ(object->entry.crc32, crc);
    uint8_t md5[16];
    Zelvarn::MD5(md5, data.data(), data.size());
    EXPECT_EQ(std::memcmp(object->entry.md5, md5, 16), 0);
    // The checksum must reach the archive's own block table, not just the object's copy of the
    // entry.
    EXPECT_EQ(GetArchivePtr(archive, false)->blockTable[0].crc32, crc);
}

// Reads catch up small gaps in the hashed prefix only.
TEST_F(IoStack, HashUnitCatchesUpSmallGaps) {
    const ArchiveHandle archive =
        OpenBytes(TvkBuilder().AddPlain("a", "abc").Build(), kOpenLoadTables);
    const std::string data = zvtest::TextBytes(100000, 5);
    // Each read starts at the gap and runs to the end, so the bytes before it were never read by
    // the caller. With a gap of 1000 the unit must hash those bytes itself to get a checksum; with
    // 50000 it must leave the entry alone. The exact limit between the two is not tested.
    for (uint64_t gap : {1000u, 50000u}) {
        FileObject* object = FileObject::Create("member", 0, 0);
        FileRef file(object);
        object->archive = GetArchiveRef(archive);
        object->blockIndex = 0;
        IoRequest request{};
        request.buffer = const_cast<char*>(data.data());
        request.value = data.size();
        ASSERT_TRUE(object->Open(
            IOStackManager::GetStack(System_Trovik::kUnitMemory | System_Trovik::kUnitHash),
            &request));
        std::string buffer(data.size(), '\0');
        uint32_t length = static_cast<uint32_t>(data.size() - gap);
        ASSERT_TRUE(object->Read(buffer.data(), gap, &length));
        // A CRC that is not zero serves as the sign that hashing was finished.
        const bool hashed = object->entry.crc32 != 0;
        EXPECT_EQ(hashed, gap == 1000u) << gap;
    }
}

// Answers a fixed sector size whatever the argument, so the test does not depend on the disk it
// runs on.
uint32_t FourKiBSectors(const char*) {
    return 4096;
}

TEST_F(IoStack, UnbufferedLooseFiles) {
    System_Trovik::SetSectorSizeQuery(&FourKiBSectors);
    const std::string data = zvtest::RandomBytes(20000, 6);
    zvtest::WriteFile(temp_ / "u.bin", data);
    HQFILERecord* file = nullptr;
    // Opening a loose file answers 2, where a member of an archive answers 1.
    ASSERT_EQ(QFileOpenFile(0, (temp_ / "u.bin").c_str(),
                            kFileLooseFirst | kFileLooseOnly | kFileUnbuffered, &file),
              2);
    std::string part;
    // Position 4100 is 4 bytes into the second sector, so neither the start nor the length is
    // aligned.
    ASSERT_TRUE(ReadRange(file, 4100, 10, &part));
    EXPECT_EQ(part, data.substr(4100, 10));
    QFileCloseFile(file);

    zvtest::WriteFile(temp_ / "w.bin", "");
    ASSERT_EQ(QFileOpenFile(0, (temp_ / "w.bin").c_str(),
                            kFileLooseFirst | kFileLooseOnly | kFileUnbuffered | kFileWrite, &file),
              2);
    // The two writes meet at 3000, inside the first sector, and end at 5000, 904 bytes into the
    // second. The file must end up with 5000 bytes, not the 8192 of two whole sectors.
    ASSERT_TRUE(QFileWriteFile(file, data.data(), 3000));
    ASSERT_TRUE(QFileWriteFile(file, data.data() + 3000, 2000));
    QFileCloseFile(file);
    System_Trovik::SetSectorSizeQuery(nullptr);
    EXPECT_EQ(std::filesystem::file_size(temp_ / "w.bin"), 5000u);
    EXPECT_TRUE(zvtest::ReadFile(temp_ / "w.bin") == data.substr(0, 5000));
}

TEST_F(IoStack, BlockCacheAndWriteCheck) {
    const std::string data = zvtest::RandomBytes(3 * 1024 * 1024 + 777, 7);
    zvtest::WriteFile(temp_ / "c.bin", "");
    HQFILERecord* file = nullptr;
    ASSERT_EQ(QFileOpenFile(0, (temp_ / "c.bin").c_str(),
                            kFileLooseFirst | kFileLooseOnly | kFileBlockCache | kFileWrite, &file),
              2);
    // Only the block cache was asked for, but a cached file opened for writing gets the write
    // check as well.
    EXPECT_EQ(file->file->stack()->bits &
                  (System_Trovik::kUnitBlockCache | System_Trovik::kUnitWriteCheck),
              System_Trovik::kUnitBlockCache | System_Trovik::kUnitWriteCheck);
    // Odd pieces, so blocks are filled in the cache and whole ones go straight through.
    for (size_t at = 0; at < data.size();) {
        // Seven pieces of 300001 bytes bring the offset to 2100007, past 2 MiB; the remaining
        // 1046498 bytes then go in one call.
        const size_t piece =
            std::min<size_t>(data.size() - at, at < 2 * 1024 * 1024 ? 300001 : 1024 * 1024 + 5);
        ASSERT_TRUE(QFileWriteFile(file, data.data() + at, static_cast<uint32_t>(piece))) << at;
        at += piece;
    }
    EXPECT_EQ(QFileGetFileSize(file), static_cast<int64_t>(data.size()));
    std::string part;
    // The range crosses the 1 MiB mark and is read before the close, so it must be right even
    // where bytes have not reached the disk.
    ASSERT_TRUE(ReadRange(file, 1024 * 1024 - 10, 20, &part));
    EXPECT_TRUE(part == data.substr(1024 * 1024 - 10, 20));
    QFileCloseFile(file);
    EXPECT_TRUE(zvtest::ReadFile(temp_ / "c.bin") == data);
}

}  // namespace
