/*
 * Runs the two ways of reserving space against real files in a temp folder. The fixture opens one
 * file, "part", and the tests compare the request's state with what stat reports for that file.
 * The first test goes through the flag-driven Preallocate with injected allocation failures; the
 * others call the fast or the slow way directly, so a fallback cannot hide a failure.
 */
#include "core/file/preallocate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "core/file/file.h"
#include "support/file_fake.h"
#include "support/temp_dir.h"

namespace Zelvarn::File {
namespace {

class PreallocateTest : public ::testing::Test {
  protected:
    // ASSERT cannot be used in a function that returns a value, so the open is only EXPECTed here
    // and callers ASSERT that the result is not null.
    StreamRecord* OpenWith(uint32_t flags) {
        EXPECT_TRUE(Open((dir_ / "part").c_str(), flags, &stream_));
        return stream_;
    }
    // Also closes the stream after a failed ASSERT. A test that closes it itself must set stream_
    // to null.
    void TearDown() override {
        if (stream_) Close(stream_);
    }
    uint64_t SizeOnDisk() {
        struct stat st;
        return stat((dir_ / "part").c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    }
    // st_blocks counts units of 512 bytes whatever the file system's block size, so a hole shows
    // up as fewer bytes than the file size.
    uint64_t BlocksOnDisk() {
        struct stat st;
        return stat((dir_ / "part").c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_blocks) * 512
                                                       : 0;
    }

    zvtest::TempDir dir_;
    StreamRecord* stream_ = nullptr;
};

// The rows in order: fast works; fast fails and slow takes over; fast fails with no slow flag to
// fall back to; slow alone; neither flag, which leaves the state untouched.
TEST_F(PreallocateTest, FastFirstThenSlowByTheOpenFlags) {
    struct Case {
        uint32_t flags;
        bool fastFails;
        bool ok;
        uint32_t state;
    } cases[] = {
        {kOpenPartialData, false, true, kPreallocateFastDone},
        {kOpenPartialData, true, true, kPreallocateSlowDone},
        {kOpenPartialData & ~uint32_t{kOpenPreallocateSlow}, true, false, kPreallocateFastFailed},
        {kOpenPartialData & ~uint32_t{kOpenPreallocateFast}, false, true, kPreallocateSlowDone},
        {kOpenLockFile, false, false, kPreallocateInitial},
    };
    for (const Case& c : cases) {
        // Failing rows expect size 0, so no row may start with the file that the row before it
        // grew.
        std::filesystem::remove(dir_ / "part");
        ASSERT_NE(OpenWith(c.flags), nullptr);
        zvtest::FakeFileApi fake;
        // EOPNOTSUPP is what Linux gives when the file system cannot allocate ahead.
        if (c.fastFails) fake.Fail(zvtest::FakeFileApi::kAllocate, 1, EOPNOTSUPP);
        PreallocateRequest request;
        request.size = 2'500'000;
        EXPECT_EQ(Preallocate(&request, stream_), c.ok) << std::hex << c.flags;
        EXPECT_EQ(request.state, c.state) << std::hex << c.flags;
        EXPECT_EQ(SizeOnDisk(), c.ok ? 2'500'000u : 0u) << std::hex << c.flags;
        Close(stream_);
        stream_ = nullptr;
    }
}

TEST_F(PreallocateTest, FastReservesBlocksThatReadAsZeros) {
    ASSERT_NE(OpenWith(kOpenPartialData), nullptr);
    ASSERT_TRUE(WriteAtSimple(3, stream_, "abc", 0));
    PreallocateRequest request;
    request.size = 1 << 20;
    ASSERT_TRUE(PreallocateFast(&request, stream_));
    EXPECT_EQ(GetStreamInfo(stream_)->size, uint64_t{1} << 20);
    EXPECT_GE(BlocksOnDisk(), uint64_t{1} << 20) << "the space is reserved, not a hole";
    std::string data = zvtest::ReadFile(dir_ / "part");
    EXPECT_EQ(data.substr(0, 3), "abc") << "what was written stays";
    EXPECT_EQ(data.find_first_not_of('\0', 3), std::string::npos);

    request.size = 10;
    ASSERT_TRUE(PreallocateFast(&request, stream_));
    EXPECT_EQ(SizeOnDisk(), 10u) << "a longer file is cut to the size";
}

// The file starts at 5 bytes, so the reports are 5 + 1,000,000 = 1,000,005, then 2,000,005, then
// the rest of 100,000 up to 2,100,005.
TEST_F(PreallocateTest, SlowWritesChunksFromTheEndAndReportsProgress) {
    ASSERT_NE(OpenWith(kOpenPartialData), nullptr);
    ASSERT_TRUE(WriteAtSimple(5, stream_, "start", 0));
    struct Progress {
        // The callback is a plain function, so the vector reaches it through the context pointer;
        // returning true lets the work go on.
        static bool Record(uint64_t reached, void* context) {
            static_cast<std::vector<uint64_t>*>(context)->push_back(reached);
            return true;
        }
    };
    std::vector<uint64_t> seen;
    PreallocateRequest request;
    request.size = 2'100'005;
    request.chunkSize = 1'000'000;
    request.progress = &Progress::Record;
    request.context = &seen;
    ASSERT_TRUE(PreallocateSlow(&request, stream_));
    EXPECT_EQ(request.state, kPreallocateSlowDone);
    EXPECT_EQ(seen, (std::vector<uint64_t>{1'000'005, 2'000'005, 2'100'005}));
    EXPECT_EQ(zvtest::ReadFile(dir_ / "part").substr(0, 5), "start");

    seen.clear();
    // Put back so that the done state checked below comes from this second run.
    request.state = kPreallocateInitial;
    ASSERT_TRUE(PreallocateSlow(&request, stream_));
    EXPECT_EQ(request.state, kPreallocateSlowDone);
    EXPECT_TRUE(seen.empty()) << "already at the size";

    request.size = 7;
    ASSERT_TRUE(PreallocateSlow(&request, stream_));
    EXPECT_EQ(SizeOnDisk(), 7u);
}

// A request of 1 is raised to 1,000,000, 1,500,000 is kept and 200,000,000 is cut to 100,000,000.
// The size of 150,000,000 lies above the upper limit, so the first chunk is never shortened by the
// end of the file.
TEST_F(PreallocateTest, SlowChunksAreKeptBetweenOneAndAHundredMillion) {
    ASSERT_NE(OpenWith(kOpenPartialData), nullptr);
    struct Case {
        uint32_t asked;
        uint64_t firstStep;
    } cases[] = {{1, 1'000'000}, {1'500'000, 1'500'000}, {200'000'000, 100'000'000}};
    for (const Case& c : cases) {
        // From an empty file the first position reported equals the chunk size.
        ASSERT_TRUE(SetSize(stream_, 0));
        std::vector<uint64_t> seen;
        PreallocateRequest request;
        request.size = 150'000'000;
        request.chunkSize = c.asked;
        request.context = &seen;
        request.progress = [](uint64_t reached, void* context) {
            static_cast<std::vector<uint64_t>*>(context)->push_back(reached);
            // Returning false also makes PreallocateSlow fail, hence the EXPECT_FALSE below.
            return false;  // one chunk is enough to see its size
        };
        EXPECT_FALSE(PreallocateSlow(&request, stream_));
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], c.firstStep) << c.asked;
    }
}

}  // namespace
}  // namespace Zelvarn::File
