// A layer pushed over the native one: how the front ends and utilities take its short reads
// and failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/error/thread_error.h"
#include "core/file/directories.h"
#include "core/file/file.h"
#include "core/file/read_whole_file.h"
#include "core/memory/memory.h"
#include "support/temp_dir.h"

namespace Zelvarn::File {
namespace {

// Reads give at most `readLimit` bytes; operations in `failing` fail; a stream's size can be
// made to look larger than it is.
struct Faults {
    // The handlers are plain functions, so their settings are static and outlive a test; SetUp
    // puts them back. The maximum means no limit.
    static inline uint32_t readLimit = UINT32_MAX;
    // Looked at by ReadAt, GetInfo and GetKind only: Read never fails by itself and
    // CreateDirectory fails regardless.
    static inline uint32_t failing = 0;  // bit per slot
    // 0 lets the real size through.
    static inline uint64_t reportedSize = 0;
    static inline int createCalls = 0;
    static inline int kindCalls = 0;

    static bool Fails(uint32_t op) { return failing & (1u << OpSlot(op)); }

    // The count is lowered before the request goes down, so the layer below really reads less and
    // the call still succeeds. That is the short read the front ends have to notice.
    static bool ReadAt(Layer* layer, OpParams* p) {
        if (Fails(kOpReadAt)) return false;
        if (p->count > readLimit) p->count = readLimit;
        return FileDispatch(layer->next.get(), p);
    }
    static bool Read(Layer* layer, OpParams* p) {
        if (p->count > readLimit) p->count = readLimit;
        return FileDispatch(layer->next.get(), p);
    }
    static bool GetInfo(Layer* layer, OpParams* p) {
        if (Fails(kOpGetInfo)) return false;
        if (!FileDispatch(layer->next.get(), p)) return false;
        // Changed after the layer below has answered, or its answer would overwrite the false
        // size. Queries without a stream keep the real one.
        if (reportedSize && p->stream) p->info->size = reportedSize;
        return true;
    }
    // Refuses without passing the request on, so no folder can appear through this layer; the
    // counter shows whether it was reached.
    static bool CreateDirectory(Layer*, OpParams*) {
        ++createCalls;
        return false;
    }
    static bool GetKind(Layer* layer, OpParams* p) {
        ++kindCalls;
        if (Fails(kOpGetKind)) {
            // A missing path is an answer and not a failed call, hence the true.
            p->value = kKindMissing;
            return true;
        }
        return FileDispatch(layer->next.get(), p);
    }
};

OpTable FaultTable() {
    // The empty braces leave every other slot null; only the five operations below are
    // intercepted.
    OpTable table{};
    table.handlers[OpSlot(kOpReadAt)] = &Faults::ReadAt;
    table.handlers[OpSlot(kOpRead)] = &Faults::Read;
    table.handlers[OpSlot(kOpGetInfo)] = &Faults::GetInfo;
    table.handlers[OpSlot(kOpCreateDirectory)] = &Faults::CreateDirectory;
    table.handlers[OpSlot(kOpGetKind)] = &Faults::GetKind;
    return table;
}

// Lives as long as the program, since the stack and the streaming setting are given its address.
const OpTable kFaultTable = FaultTable();

class PushedLayerTest : public ::testing::Test {
  protected:
    // The settings are reset before the Open, which already runs through the pushed layer. Freeing
    // the root first keeps a layer from an earlier test from lying under this one.
    void SetUp() override {
        Faults::readLimit = UINT32_MAX;
        Faults::failing = 0;
        Faults::reportedSize = 0;
        Faults::createCalls = 0;
        Faults::kindCalls = 0;
        FreeStackRoot();
        PushLayer(GetStackRoot(), &kFaultTable);
        zvtest::WriteFile(dir_ / "f", "0123456789");
        ASSERT_TRUE(Open((dir_ / "f").c_str(), kOpenReadExisting, &stream_));
    }
    // The stream is closed while its stack still exists. The streaming table is process-wide and
    // would otherwise stay set for later tests.
    void TearDown() override {
        Close(stream_);
        SetStreamingLayerTable(nullptr);
        FreeStackRoot();
    }

    zvtest::TempDir dir_;
    StreamRecord* stream_ = nullptr;
};

// With 4 bytes at most per read, a request for 6 fails in Read and ReadAtAll, while ReadAt
// succeeds and reports 4. A request for 4 fits the limit, and from offset 2 it gives "2345".
TEST_F(PushedLayerTest, ShortReadsFailTheAllOrNothingFrontEnds) {
    Faults::readLimit = 4;
    char buffer[16];
    EXPECT_FALSE(Read(6, stream_, buffer)) << "bytes were read, but not all";
    EXPECT_FALSE(ReadAtAll(6, stream_, buffer, 0));
    uint32_t count = 6;
    EXPECT_TRUE(ReadAt(&count, stream_, buffer, 0));
    EXPECT_EQ(count, 4u);
    EXPECT_TRUE(ReadAtAll(4, stream_, buffer, 2));
    EXPECT_EQ(std::string(buffer, 4), "2345");
}

TEST_F(PushedLayerTest, ReadWholeFileFreesItsBufferOnAShortRead) {
    Faults::readLimit = 4;
    // Neither start value is a plausible result: the pointer must come back null, while the size
    // must stay 77 because it is written only on success.
    char* data = reinterpret_cast<char*>(1);
    uint32_t size = 77;
    EXPECT_FALSE(ReadWholeFile(stream_, &data, &size));
    EXPECT_EQ(data, nullptr);  // and the sanitizer build sees no leak
    EXPECT_EQ(size, 77u);
}

TEST_F(PushedLayerTest, ReadWholeFileRefusesSizesThatDoNotFit) {
    char* data = nullptr;
    // 0xFFFFFFFF leaves no room for the terminator in a 32-bit size, and 5 GiB cut to 32 bits
    // would pass as 1 GiB.
    for (uint64_t size : {uint64_t{0xFFFFFFFF}, uint64_t{5} << 30}) {
        Faults::reportedSize = size;
        EXPECT_FALSE(ReadWholeFile(stream_, &data, nullptr)) << size;
        EXPECT_EQ(data, nullptr);
    }
    Faults::reportedSize = 0;
    Faults::failing = 1u << OpSlot(kOpGetInfo);
    EXPECT_FALSE(ReadWholeFile(stream_, &data, nullptr));
    EXPECT_EQ(GetStreamInfo(stream_)->size, 0u) << "a failing info query gives the zero info";
}

TEST_F(PushedLayerTest, ReadWholeFileReadsAllAndTerminates) {
    char* data = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(ReadWholeFile(stream_, &data, &size));
    EXPECT_EQ(size, 10u);
    EXPECT_STREQ(data, "0123456789");
    Memory::Free(data);

    zvtest::WriteFile(dir_ / "empty", "");
    StreamRecord* empty = nullptr;
    ASSERT_TRUE(Open((dir_ / "empty").c_str(), kOpenReadExisting, &empty));
    EXPECT_FALSE(ReadWholeFile(empty, &data, &size)) << "empty files are refused";
    Close(empty);
}

// With the fault table named as the streaming layer, the folders are made from below it, so its
// refusing CreateDirectory is not met. Once that setting is cleared, the same kind of call enters
// at the top and is refused.
TEST_F(PushedLayerTest, EnsureParentDirectoryWorksBelowTheStreamingLayer) {
    SetStreamingLayerTable(&kFaultTable);
    const std::string path = (dir_ / "x/y/file").string();
    EXPECT_TRUE(EnsureParentDirectory(path.c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "x/y"));
    EXPECT_EQ(Faults::createCalls, 0) << "the pushed layer was passed by";
    EXPECT_EQ(Faults::kindCalls, 0);

    SetStreamingLayerTable(nullptr);
    const std::string other = (dir_ / "z/file").string();
    EXPECT_FALSE(EnsureParentDirectory(other.c_str())) << "through the pushed layer it fails";
    EXPECT_EQ(Faults::createCalls, 1);

    // The failed call above may have asked for kinds, so counting starts again.
    Faults::kindCalls = 0;
    EXPECT_TRUE(EnsureParentDirectory("bare-name"));
    EXPECT_EQ(Faults::kindCalls, 0) << "no folder part: nothing asked";
    std::string tooLong = "/" + std::string(300, 'd') + "/file";
    // Cleared first, so the values checked below can only come from this call.
    GetThreadError()->errorCode = 0;
    GetThreadError()->osError = 0;
    EXPECT_FALSE(EnsureParentDirectory(tooLong.c_str()));
    EXPECT_EQ(GetThreadError()->errorCode, 8u) << "recorded like the other path failures";
    EXPECT_EQ(GetThreadError()->osError, 206u);
}

}  // namespace
}  // namespace Zelvarn::File
