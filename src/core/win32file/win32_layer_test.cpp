// The native layer's error codes and messages, with faults from a fake of the file calls.
#include "core/win32file/win32_layer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error/thread_error.h"
#include "core/win32file/platform_io.h"
#include "core/win32file/preallocate.h"
#include "support/file_fake.h"
#include "support/process_fake.h"
#include "support/temp_dir.h"

namespace Zelvarn::File {
namespace {

using zvtest::FakeFileApi;

// Drives the native layer through DispatchFromTop, the entry callers use, so a test sees the
// dispatch and the handler together. Each helper fills a zeroed OpParams, sends one operation and
// returns its result; the reason for a failure is then read from the thread's error record through
// Code, OsError and Newest. Tests that need faults or call counts create a FakeFileApi and arm it
// just before the operation under test. Streams opened through OpenStream are recorded in open_,
// and the layer stack is torn down before and after each test so that none inherits another's
// layers.
class Win32LayerTest : public ::testing::Test {
  protected:
    // Only the two codes are reset here, not the message list. A message left by an earlier test
    // may still be at its head, so Newest() means something only after an operation that is
    // expected to add one.
    void SetUp() override {
        FreeStackRoot();
        ThreadError* record = GetThreadError();
        record->errorCode = 0;
        record->osError = 0;
    }
    void TearDown() override {
        for (StreamRecord* stream : open_) CloseStream(stream);
        FreeStackRoot();
    }

    std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

    // Gives nullptr on failure and leaves the reason in the error record. A stream that opens is
    // added to open_, so a test need not close it itself.
    StreamRecord* OpenStream(const std::string& path, uint32_t flags) {
        OpParams params{};
        params.opcode = kOpOpen;
        params.path = path.c_str();
        params.openFlags = flags;
        if (!DispatchFromTop(&params)) return nullptr;
        open_.push_back(params.stream);
        return params.stream;
    }
    // The native Close frees the record, so the pointer is dead after the dispatch. A test that
    // closes a stream early must do it here, or the stale entry in open_ would be closed again at
    // teardown.
    void CloseStream(StreamRecord* stream) {
        OpParams params{};
        params.opcode = kOpClose;
        params.stream = stream;
        DispatchFromTop(&params);
        std::erase(open_, stream);
    }
    // One helper for all four transfers. The offset travels in params.value and matters to
    // kOpReadAt and kOpWriteAt, while kOpRead and kOpWrite work at the stream's position.
    bool Transfer(uint32_t op, StreamRecord* stream, void* buffer, uint32_t count,
                  uint64_t offset = 0, uint32_t* done = nullptr) {
        OpParams params{};
        params.opcode = op;
        params.stream = stream;
        params.buffer = buffer;
        params.count = count;
        params.value = offset;
        bool ok = DispatchFromTop(&params);
        // count goes in as the bytes asked for and comes back as the bytes moved. It is handed on
        // even when the operation failed.
        if (done) *done = params.count;
        return ok;
    }
    // For operations that move no data. Depending on op, value is a seek offset or a new size and
    // origin says where it counts from; count stays 0 and buffer null.
    bool StreamOp(uint32_t op, StreamRecord* stream, uint64_t value = 0, uint32_t origin = 0) {
        OpParams params{};
        params.opcode = op;
        params.stream = stream;
        params.value = value;
        params.origin = origin;
        return DispatchFromTop(&params);
    }

    static uint32_t Code() { return GetThreadError()->errorCode; }
    static uint32_t OsError() { return GetThreadError()->osError; }
    // New messages go to the head of the list, so the first entry is the latest. An empty list
    // gives an empty text.
    static std::string Newest() {
        ErrorMessage* newest = GetThreadError()->messages;
        return newest ? newest->text : "";
    }
    static uint32_t NewestCategory() {
        ErrorMessage* newest = GetThreadError()->messages;
        return newest ? newest->category : 0;
    }

    zvtest::TempDir dir_;
    std::vector<StreamRecord*> open_;
};

// The first half provokes real failures from the file system, the second injects errno values that
// are hard to provoke. Each must end in code 4, with the errno translated to its Windows number.
TEST_F(Win32LayerTest, OpenFailuresGiveCodeFourWithTheWindowsError) {
    zvtest::WriteFile(dir_ / "exists", "x");
    const std::string missing = PathOf("missing");
    EXPECT_EQ(OpenStream(missing, kOpenReadExisting), nullptr);
    EXPECT_EQ(Code(), 4u);
    EXPECT_EQ(OsError(), 2u);
    EXPECT_EQ(Newest(), "Win32 Open (2) - '" + missing + "'");
    EXPECT_EQ(NewestCategory(), kFileErrorCategory);

    // This flag set demands a new file, so an existing one is refused with 80 and not truncated.
    EXPECT_EQ(OpenStream(PathOf("exists"), kOpenCopyTargetNew), nullptr);
    EXPECT_EQ(OsError(), 80u);

    EXPECT_EQ(OpenStream(PathOf("nodir/x"), kOpenLockFile), nullptr);
    EXPECT_EQ(OsError(), 2u);

    const std::string tooLong = PathOf(std::string(1100, 'n'));
    EXPECT_EQ(OpenStream(tooLong, kOpenLockFile), nullptr);
    EXPECT_EQ(OsError(), 206u);

    EXPECT_EQ(OpenStream(dir_.str(), kOpenReadExisting), nullptr) << "a folder is no stream";
    EXPECT_EQ(OsError(), 5u);
    // Opening a pipe for reading normally blocks until a writer appears, so a handler without a
    // guard would hang the test run here instead of failing an expectation.
    ASSERT_EQ(mkfifo(PathOf("fifo").c_str(), 0600), 0);
    EXPECT_EQ(OpenStream(PathOf("fifo"), kOpenReadExisting), nullptr) << "a pipe must not hang";
    EXPECT_EQ(OsError(), 5u);

    // error is the errno the fake returns and osError the Windows number it must become, for
    // example ENOSPC to 112.
    struct Case {
        int error;
        uint32_t osError;
    } faults[] = {{EACCES, 5}, {EMFILE, 4}, {EROFS, 19}, {ENOSPC, 112}};
    FakeFileApi fake;
    for (const Case& c : faults) {
        // The 1 means the next open call. A fault is used up when it strikes, so it is armed again
        // for each case.
        fake.Fail(FakeFileApi::kOpen, 1, c.error);
        EXPECT_EQ(OpenStream(PathOf("exists"), kOpenReadExisting), nullptr);
        EXPECT_EQ(Code(), 4u);
        EXPECT_EQ(OsError(), c.osError) << c.error;
    }
}

// The file has 10 bytes, and the three positioned reads fall before, on and past its end. Each has
// its own outcome: a short success, an empty success that still records code 7, and a failure with
// code 5.
TEST_F(Win32LayerTest, ReadsAtTheEndAndBeyondIt) {
    zvtest::WriteFile(dir_ / "f", "0123456789");
    StreamRecord* s = OpenStream(PathOf("f"), kOpenReadExisting);
    ASSERT_NE(s, nullptr);
    char buffer[16];
    // Starts at a value no read here can give, which shows that the count is really written.
    uint32_t done = 99;
    // 8 bytes asked at offset 6 leave 10 - 6 = 4 to deliver.
    ASSERT_TRUE(Transfer(kOpReadAt, s, buffer, 8, 6, &done));
    EXPECT_EQ(done, 4u) << "fewer bytes before the end are a success";
    EXPECT_EQ(std::string(buffer, 4), "6789");

    // Offset 10 is exactly the end. The call returns true with 0 bytes, so a caller who looks only
    // at the result would miss the end of file; the error record carries it.
    ASSERT_TRUE(Transfer(kOpReadAt, s, buffer, 4, 10, &done));
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(Code(), 7u);
    EXPECT_EQ(OsError(), 38u);
    EXPECT_EQ(Newest(), "Win32 Read - End of File - " + PathOf("f"));

    // One byte further is an error. The two numbers closing the message are the bytes asked for
    // and the bytes received, here 4 and 0.
    EXPECT_FALSE(Transfer(kOpReadAt, s, buffer, 4, 11));
    EXPECT_EQ(Code(), 5u);
    EXPECT_EQ(OsError(), 38u);
    EXPECT_EQ(Newest(), "Win32 Read (38) - " + PathOf("f") + " 4 0");

    // At the position the end is just a short read, as ReadFile gives it.
    ASSERT_TRUE(StreamOp(kOpSeek, s, 8, kSeekBegin));
    // From position 8, two bytes remain and the next read gives 0. Both calls succeed.
    ASSERT_TRUE(Transfer(kOpRead, s, buffer, 8, 0, &done));
    EXPECT_EQ(done, 2u);
    ASSERT_TRUE(Transfer(kOpRead, s, buffer, 8, 0, &done));
    EXPECT_EQ(done, 0u);
}

TEST_F(Win32LayerTest, ReadAndWriteFailures) {
    zvtest::WriteFile(dir_ / "f", "0123456789");
    StreamRecord* s = OpenStream(PathOf("f"), kOpenPartialData);
    ASSERT_NE(s, nullptr);
    FakeFileApi fake;
    char buffer[16] = {};

    // The count is compared with this baseline, not with 0, so reads made before this point do not
    // matter.
    const int readsBefore = fake.Count(FakeFileApi::kRead);
    uint32_t done = 5;
    EXPECT_TRUE(Transfer(kOpReadAt, s, buffer, 0, 0, &done));
    EXPECT_TRUE(Transfer(kOpRead, s, buffer, 0));
    EXPECT_EQ(fake.Count(FakeFileApi::kRead), readsBefore) << "a read of 0 bytes asks nothing";

    // EIO becomes 31 and code 5. The message ends in \"10 0\": ten bytes asked for, none received.
    fake.Fail(FakeFileApi::kRead, 1, EIO);
    EXPECT_FALSE(Transfer(kOpReadAt, s, buffer, 10, 0));
    EXPECT_EQ(Code(), 5u);
    EXPECT_EQ(OsError(), 31u);
    EXPECT_EQ(Newest(), "Win32 Read (31) - " + PathOf("f") + " 10 0");

    fake.Fail(FakeFileApi::kRead, 1, EIO);
    EXPECT_FALSE(Transfer(kOpRead, s, buffer, 10));
    EXPECT_EQ(Code(), 5u);

    // The operation is part of each case so that both write forms are covered. A full disk and an
    // exhausted quota share code 11 and error 112; other write errors give code 6.
    struct Case {
        int error;
        uint32_t code;
        uint32_t osError;
        uint32_t op;
    } writes[] = {
        {ENOSPC, 11, 112, kOpWriteAt},
        {EDQUOT, 11, 112, kOpWrite},
        {EIO, 6, 31, kOpWriteAt},
        {EBADF, 6, 6, kOpWrite},
    };
    for (const Case& c : writes) {
        fake.Fail(FakeFileApi::kWrite, 1, c.error);
        EXPECT_FALSE(Transfer(c.op, s, buffer, 4, 0));
        EXPECT_EQ(Code(), c.code) << c.error;
        // Unlike the read message, this one carries no byte counts.
        EXPECT_EQ(Newest(), "Win32 Write (" + std::to_string(c.osError) + ") - " + PathOf("f"));
    }
}

// The file does not exist beforehand, so these flags also have to create it. Both the write at the
// position and the write at an offset must turn ENOSPC into code 11.
TEST_F(Win32LayerTest, DiskFullOnWrite) {
    const std::string path = PathOf("full");
    StreamRecord* s = OpenStream(path, kOpenWrite | kOpenShareRead | kOpenShareWrite);
    ASSERT_NE(s, nullptr);
    FakeFileApi fake;
    char buffer[64] = {};
    fake.Fail(FakeFileApi::kWrite, 1, ENOSPC);
    EXPECT_FALSE(Transfer(kOpWrite, s, buffer, sizeof buffer));
    EXPECT_EQ(Code(), 11u);
    EXPECT_EQ(Newest(), "Win32 Write (112) - " + path);
    fake.Fail(FakeFileApi::kWrite, 1, ENOSPC);
    EXPECT_FALSE(Transfer(kOpWriteAt, s, buffer, sizeof buffer, 0));
    EXPECT_EQ(Code(), 11u);
}

// Writing through a link or a second name would change a file the caller did not name, so such
// opens are refused. Creating afresh is allowed, since it gives the name a file of its own.
TEST_F(Win32LayerTest, OpensNoLinkDeviceOrSecondNameForWriting) {
    zvtest::WriteFile(dir_ / "other", "precious");
    std::filesystem::create_symlink(dir_ / "other", dir_ / "link");
    std::filesystem::create_hard_link(dir_ / "other", dir_ / "hard");
    const uint32_t write = kOpenWrite | kOpenShareRead | kOpenShareWrite;
    EXPECT_EQ(OpenStream(PathOf("link"), write), nullptr);
    // The device exists already, so kOpenExisting keeps the question to what kind of file it is
    // and not whether it may be created.
    EXPECT_EQ(OpenStream("/dev/full", write | kOpenExisting), nullptr);
    EXPECT_EQ(OpenStream(PathOf("hard"), write), nullptr) << "appending through a second name";
    StreamRecord* s = OpenStream(PathOf("hard"), write | kOpenCreateAlways);
    ASSERT_NE(s, nullptr) << "a new file replaces the second name";
    char buffer[3] = {'n', 'e', 'w'};
    EXPECT_TRUE(Transfer(kOpWrite, s, buffer, sizeof buffer));
    // Read through the first name: the three bytes written to \"hard\" must not show up here,
    // which proves that the two names no longer share a file.
    EXPECT_EQ(zvtest::ReadFile(dir_ / "other"), "precious");
    StreamRecord* r = OpenStream(PathOf("link"), kOpenReadExisting);
    EXPECT_NE(r, nullptr) << "reads follow links";
}

// A stream whose handle is invalid must be refused by each operation before it does anything else.
// Reads report this with a message, writes only with the code.
TEST_F(Win32LayerTest, AnInvalidHandleIsCodeEight) {
    zvtest::WriteFile(dir_ / "f", "abc");
    StreamRecord* s = OpenStream(PathOf("f"), kOpenPartialData);
    ASSERT_NE(s, nullptr);
    // Kept so that it can be put back at the end. Close skips an invalid handle, so without that
    // the real descriptor would stay open.
    const int fd = s->handle;
    s->handle = kInvalidHandle;
    char buffer[4];
    EXPECT_FALSE(Transfer(kOpRead, s, buffer, 3));
    EXPECT_EQ(Code(), 8u);
    EXPECT_EQ(Newest(), "Win32 Execute - " + PathOf("f"));
    EXPECT_FALSE(Transfer(kOpReadAt, s, buffer, 3));
    EXPECT_EQ(Code(), 8u);

    GetThreadError()->errorCode = 0;
    ErrorMessage* before = GetThreadError()->messages;
    // Comparing sequence numbers shows whether a message was added, which comparing texts would
    // not if the same text came twice.
    const uint32_t sequence = before ? before->sequence : 0;
    EXPECT_FALSE(Transfer(kOpWrite, s, buffer, 3));
    EXPECT_EQ(Code(), 8u);
    EXPECT_EQ(GetThreadError()->messages->sequence, sequence) << "writes add no message";
    // StreamOp passes a null buffer and a count of 0, so kOpWriteAt must reject the handle before
    // it considers that there is nothing to write.
    for (uint32_t op : {kOpWriteAt, kOpSeek, kOpGetPosition, kOpSetSize, kOpFlush, kOpSetSparse}) {
        // Cleared for each operation; otherwise the 8 left by the previous one would satisfy the
        // check.
        GetThreadError()->errorCode = 0;
        EXPECT_FALSE(StreamOp(op, s));
        EXPECT_EQ(Code(), 8u) << op;
    }
    s->handle = fd;
}

// Each case arms one system call and runs the operation that depends on it. A full disk gives code
// 11 and other errors code 8, with the translated error beside it. kOpGetPosition appears with a
// seek fault because it finds the position by seeking.
TEST_F(Win32LayerTest, SeekAndSizeFailures) {
    zvtest::WriteFile(dir_ / "f", "0123456789");
    StreamRecord* s = OpenStream(PathOf("f"), kOpenPartialData);
    ASSERT_NE(s, nullptr);
    FakeFileApi fake;
    struct Case {
        FakeFileApi::Call call;
        int error;
        uint32_t op;
        uint32_t code;
        uint32_t osError;
    } cases[] = {
        {FakeFileApi::kSeek, ENOSPC, kOpSeek, 11, 112},
        {FakeFileApi::kSeek, EINVAL, kOpSeek, 8, 87},
        {FakeFileApi::kSeek, EIO, kOpGetPosition, 8, 31},
        {FakeFileApi::kTruncate, ENOSPC, kOpSetSize, 11, 112},
        {FakeFileApi::kTruncate, EPERM, kOpSetSize, 8, 5},
        {FakeFileApi::kSync, EIO, kOpFlush, 8, 31},
    };
    for (const Case& c : cases) {
        fake.Fail(c.call, 1, c.error);
        // All cases send the same value and origin: offset 4 for the seeks, a size of 4 bytes for
        // kOpSetSize.
        EXPECT_FALSE(StreamOp(c.op, s, 4, kSeekBegin)) << c.op << " " << c.error;
        EXPECT_EQ(Code(), c.code) << c.op << " " << c.error;
        EXPECT_EQ(OsError(), c.osError) << c.op << " " << c.error;
    }
    // No fault is armed now, so the 87 comes from the refusal of origin 3 itself.
    EXPECT_FALSE(StreamOp(kOpSeek, s, 0, 3)) << "no such origin";
    EXPECT_EQ(OsError(), 87u);
}

// Changing the size must not move the position, and it makes the cached size outdated, so
// infoCurrent has to be cleared for the next query to fetch it again.
TEST_F(Win32LayerTest, SetSizeKeepsThePositionAndDropsTheCachedInfo) {
    zvtest::WriteFile(dir_ / "f", "0123456789");
    StreamRecord* s = OpenStream(PathOf("f"), kOpenPartialData);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(StreamOp(kOpSeek, s, 2, kSeekBegin));
    // Set by the refresh that Open performs. Without this check, the EXPECT_FALSE below could pass
    // for a flag that was never set.
    ASSERT_TRUE(s->infoCurrent);
    ASSERT_TRUE(StreamOp(kOpSetSize, s, 6, kSeekBegin));
    EXPECT_FALSE(s->infoCurrent);
    EXPECT_EQ(zvtest::ReadFile(dir_ / "f"), "012345");
    OpParams position{};
    position.opcode = kOpGetPosition;
    position.stream = s;
    ASSERT_TRUE(DispatchFromTop(&position));
    EXPECT_EQ(position.value, 2u);
    // The size is relative to the end: -2 wraps to a large unsigned number and is taken as signed
    // again, so 6 - 2 leaves 4 bytes.
    ASSERT_TRUE(StreamOp(kOpSetSize, s, static_cast<uint64_t>(-2), kSeekEnd));
    EXPECT_EQ(zvtest::ReadFile(dir_ / "f"), "0123");
}

// Reopening closes the old descriptor before it opens the new one, so a failure leaves the stream
// without any. The record must say so, because the old number may soon belong to another file.
TEST_F(Win32LayerTest, AFailedReopenLeavesNoStaleHandle) {
    zvtest::WriteFile(dir_ / "f", "abc");
    StreamRecord* s =
        OpenStream(PathOf("f"), kOpenRead | kOpenShareRead | kOpenExisting | kOpenWriteThrough);
    ASSERT_NE(s, nullptr);
    OpParams reopen{};
    reopen.opcode = kOpReopen;
    reopen.stream = s;
    // Only the addition is given; the stream's earlier flags are kept by the operation itself.
    reopen.openFlags = kOpenWrite;
    ASSERT_TRUE(DispatchFromTop(&reopen));
    EXPECT_EQ(s->openFlags, uint32_t{kOpenRead | kOpenShareRead | kOpenExisting | kOpenWrite})
        << "write-through is dropped, the asked flags added";
    char buffer[3] = {'x', 'y', 'z'};
    // The stream was first opened for reading only, so a successful write proves that the new
    // descriptor has the added right.
    EXPECT_TRUE(Transfer(kOpWriteAt, s, buffer, 3, 0));

    {
        FakeFileApi fake;
        // The block confines the fake to this one reopen. The fault hits the second open, after
        // the old descriptor is already gone.
        fake.Fail(FakeFileApi::kOpen, 1, ENOENT);
        EXPECT_FALSE(DispatchFromTop(&reopen));
    }
    EXPECT_EQ(Code(), 4u);
    EXPECT_EQ(OsError(), 2u);
    // This is the text Reopen writes for a failed open; it names no path.
    EXPECT_EQ(Newest(), "Win32 Close (2)");
    EXPECT_EQ(s->handle, kInvalidHandle);

    // A descriptor opened now may reuse the number; closing the stream must leave it alone.
    int other = ::open(PathOf("f").c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    CloseStream(s);
    // F_GETFD gives the descriptor's flags, 0 as it was opened without close-on-exec, and -1 if
    // the descriptor had been closed.
    EXPECT_EQ(fcntl(other, F_GETFD), 0) << "the other descriptor is still open";
    ::close(other);
}

// Covers the operations that share code 8 for any failure. The first table fails one system call
// for each operation; the loop at the end leaves out the arguments.
TEST_F(Win32LayerTest, PathAndFolderCallFailuresAreCodeEight) {
    zvtest::WriteFile(dir_ / "f", "x");
    StreamRecord* s = OpenStream(PathOf("f"), kOpenPartialData);
    ASSERT_NE(s, nullptr);
    const std::string file = PathOf("f"), target = PathOf("g"), folder = PathOf("new");
    const std::string listed = dir_.str();
    struct Seen {
        static bool Any(const DirectoryEntry*) { return true; }
    };
    // The params are filled in by index below, so a case that is inserted or moved needs its index
    // changed there too.
    struct Case {
        FakeFileApi::Call call;
        int error;
        uint32_t osError;
        OpParams params;
    } cases[] = {
        {FakeFileApi::kRename, EACCES, 5, {}},        {FakeFileApi::kUnlink, EBUSY, 170, {}},
        {FakeFileApi::kMakeDirectory, EACCES, 5, {}}, {FakeFileApi::kList, EACCES, 5, {}},
        {FakeFileApi::kSetWriteTime, EPERM, 5, {}},   {FakeFileApi::kStatHandle, EIO, 31, {}},
    };
    cases[0].params.opcode = kOpMove;
    cases[0].params.path = file.c_str();
    cases[0].params.path2 = target.c_str();
    cases[1].params.opcode = kOpDelete;
    cases[1].params.path = file.c_str();
    cases[2].params.opcode = kOpCreateDirectory;
    cases[2].params.path = folder.c_str();
    cases[2].params.recursive = true;
    cases[3].params.opcode = kOpForEachFile;
    cases[3].params.path = listed.c_str();
    cases[3].params.callback = &Seen::Any;
    cases[4].params.opcode = kOpSetInfo;
    cases[4].params.stream = s;
    // SetInfo clears each bit it has carried out and succeeds only when none is left, so the
    // failing write time must be asked for explicitly.
    cases[4].params.setInfoMask = kSetWriteTime;
    // Marking a file sparse needs its status first, so a failed status query on the handle must
    // fail the operation.
    cases[5].params.opcode = kOpSetSparse;
    cases[5].params.stream = s;
    FakeFileApi fake;
    for (Case& c : cases) {
        fake.Fail(c.call, 1, c.error);
        // All cases expect the same code, so a leftover 8 would hide an operation that sets none.
        GetThreadError()->errorCode = 0;
        EXPECT_FALSE(DispatchFromTop(&c.params)) << c.params.opcode;
        EXPECT_EQ(Code(), 8u) << c.params.opcode;
        EXPECT_EQ(OsError(), c.osError) << c.params.opcode;
    }
    EXPECT_TRUE(std::filesystem::exists(dir_ / "f")) << "nothing moved or deleted";
    EXPECT_FALSE(std::filesystem::exists(dir_ / "new"));

    // Here the params hold neither path, second path, stream nor callback. Each handler must
    // notice this before it uses one of them.
    for (uint32_t op : {kOpSetCwd, kOpGetCwd, kOpCreateDirectory, kOpRemoveDirectory, kOpDelete,
                        kOpMove, kOpGetFreeSpace, kOpForEachFile, kOpClose}) {
        OpParams empty{};
        empty.opcode = op;
        GetThreadError()->errorCode = 0;
        EXPECT_FALSE(DispatchFromTop(&empty)) << op;
        EXPECT_EQ(Code(), 8u) << "a missing argument, op " << op;
    }
}

// The handler ignores its arguments, so an otherwise empty request is enough.
TEST_F(Win32LayerTest, UnsupportedIsCodeNine) {
    OpParams params{};
    params.opcode = kOpUnsupported;
    EXPECT_FALSE(DispatchFromTop(&params));
    EXPECT_EQ(Code(), 9u);
}

// A refused privilege gives code 9, and a failure in one of the later steps gives code 7 with a
// message that names the step. Both leave the request in the state kPreallocateFastFailed.
TEST_F(Win32LayerTest, FastPreallocationFailures) {
    zvtest::WriteFile(dir_ / "f", std::string(100, 'a'));
    StreamRecord* s = OpenStream(PathOf("f"), kOpenPartialData);
    ASSERT_NE(s, nullptr);
    FakeFileApi fake;
    const std::string path = PathOf("f");

    fake.refusePrivilege = true;
    fake.privilegeEnabled = false;
    PreallocateRequest refused;
    refused.size = 1000;
    EXPECT_FALSE(PreallocateFast(&refused, s));
    EXPECT_EQ(Code(), 9u);
    EXPECT_EQ(Newest(), "PreallocateFast/Win - request rights - " + path);
    EXPECT_EQ(refused.state, kPreallocateFastFailed);
    // The later cases must get past the privilege to reach the call they fail.
    fake.refusePrivilege = false;

    // The file has 100 bytes, so a size of 1000 makes it grow and reaches the allocation, while 10
    // makes it shrink and reaches the truncation. That is why the second case has a different
    // size.
    struct Case {
        FakeFileApi::Call call;
        int error;
        uint64_t size;
        const char* message;
    } cases[] = {
        {FakeFileApi::kSeek, EINVAL, 1000, "PreallocateFast/Win - SetFilePointerEx - err 87 - "},
        {FakeFileApi::kTruncate, EIO, 10, "PreallocateFast/Win - SetEndOfFile - err 31 - "},
        {FakeFileApi::kAllocate, ENOSPC, 1000,
         "PreallocateFast/Win - SetFileValidData - err 112 - "},
        {FakeFileApi::kAllocate, EOPNOTSUPP, 1000,
         "PreallocateFast/Win - SetFileValidData - err 50 - "},
    };
    for (const Case& c : cases) {
        fake.Fail(c.call, 1, c.error);
        // A fresh request for each case, since a failure changes its state.
        PreallocateRequest request;
        request.size = c.size;
        EXPECT_FALSE(PreallocateFast(&request, s)) << c.message;
        EXPECT_EQ(Code(), 7u) << c.message;
        EXPECT_EQ(Newest(), c.message + path);
        EXPECT_EQ(request.state, kPreallocateFastFailed);
    }
    // Holds for the shrinking case too: the truncation failed, so the 90 bytes beyond the new size
    // are still there.
    EXPECT_EQ(zvtest::ReadFile(dir_ / "f"), std::string(100, 'a')) << "failures change nothing";

    // Earlier attempts also switched the privilege, so the count has to start again for the 2
    // below to mean this call alone.
    fake.privilegeChanges = 0;
    PreallocateRequest ok;
    ok.size = 4096;
    ASSERT_TRUE(PreallocateFast(&ok, s));
    EXPECT_EQ(ok.state, kPreallocateFastDone);
    EXPECT_EQ(fake.privilegeChanges, 2) << "enabled for the call, then disabled again";
    EXPECT_FALSE(fake.privilegeEnabled);
}

// Two attempts on one stream: the first is stopped by a full disk, the second by its progress
// callback. A failed write leaves the state at kPreallocateInitial, while cancelling has a state
// of its own.
TEST_F(Win32LayerTest, SlowPreallocationFailures) {
    StreamRecord* s = OpenStream(PathOf("f"), kOpenPartialData);
    ASSERT_NE(s, nullptr);
    const std::string path = PathOf("f");
    {
        FakeFileApi fake;
        // The second write fails, so one chunk is already in the file when the attempt ends.
        fake.Fail(FakeFileApi::kWrite, 2, ENOSPC);
        PreallocateRequest request;
        request.size = 3'000'000;
        EXPECT_FALSE(PreallocateSlow(&request, s));
        EXPECT_EQ(Code(), 9u);
        EXPECT_EQ(Newest(), "PreallocateSlow - filewrite - " + path);
        EXPECT_EQ(request.state, kPreallocateInitial);
    }
    struct Cancel {
        // Called with the size reached so far. It notes the value in the vector passed as context,
        // and a false result asks for the cancellation.
        static bool AfterTwo(uint64_t reached, void* context) {
            static_cast<std::vector<uint64_t>*>(context)->push_back(reached);
            // At 1,000,000 this would go on; at exactly 2,000,000 the comparison is false and the
            // work stops.
            return reached < 2'000'000;
        }
    };
    std::vector<uint64_t> seen;
    PreallocateRequest request;
    request.size = 5'500'000;
    request.chunkSize = 10;  // raised to 1,000,000
    request.progress = &Cancel::AfterTwo;
    request.context = &seen;
    EXPECT_FALSE(PreallocateSlow(&request, s));
    EXPECT_EQ(request.state, kPreallocateCancelled);
    EXPECT_EQ(Code(), 9u);
    EXPECT_EQ(Newest(), "PreallocateSlow - canceled - " + path);
    // The first attempt wrote one chunk before its failure; this one goes on from there.
    EXPECT_EQ(seen, (std::vector<uint64_t>{2'000'000}));
}

// Where the system has no transfer at an offset, one is made of a seek and a transfer at the
// position. The data is the same, but the stream's position changes, and the seek is one more step
// that can fail.
TEST_F(Win32LayerTest, OlderSystemsSeekUnderALockAroundTheTransfer) {
    zvtest::WriteFile(dir_ / "f", "0123456789");
    FakeFileApi fake;
    zvtest::FakeProcessSystem windows95;
    windows95.version = {4, 0, 950};
    // The way of transferring is chosen once and kept, so the choice has to be dropped after the
    // version is faked and before the stream is used.
    ResetPlatformIoForTesting();
    StreamRecord* s = OpenStream(PathOf("f"), kOpenPartialData);
    ASSERT_NE(s, nullptr);
    char buffer[4] = {};
    uint32_t done = 0;
    // 3 bytes from offset 4 are \"456\", and the position ends at 4 + 3 = 7.
    ASSERT_TRUE(Transfer(kOpReadAt, s, buffer, 3, 4, &done));
    EXPECT_EQ(std::string(buffer, done), "456");
    OpParams position{};
    position.opcode = kOpGetPosition;
    position.stream = s;
    ASSERT_TRUE(DispatchFromTop(&position));
    EXPECT_EQ(position.value, 7u) << "the transfer moved the position";
    // Writes the first two bytes just read, \"45\", over \"01\" at the start of the file.
    ASSERT_TRUE(Transfer(kOpWriteAt, s, buffer, 2, 0));
    EXPECT_EQ(zvtest::ReadFile(dir_ / "f"), "4523456789");

    // A failed seek gives code 9, which keeps it apart from a failed read (5) or write (6).
    fake.Fail(FakeFileApi::kSeek, 1, EINVAL);
    EXPECT_FALSE(Transfer(kOpReadAt, s, buffer, 3, 0, &done));
    EXPECT_EQ(Code(), 9u);
    EXPECT_EQ(OsError(), 87u);
    fake.Fail(FakeFileApi::kSeek, 1, EINVAL);
    EXPECT_FALSE(Transfer(kOpWriteAt, s, buffer, 3, 0));
    EXPECT_EQ(Code(), 9u);

    // Drops the choice made for the faked version so that later tests do not run with it.
    ResetPlatformIoForTesting();
}

// A rename across volumes moves a file by copy and delete; nothing is replaced, and the file
// never ends up in both places or in neither.
TEST_F(Win32LayerTest, MoveAcrossVolumesCopiesAndDeletes) {
    const std::string from = PathOf("src"), to = PathOf("dst"), folder = PathOf("folder");
    // One request serves all three file moves; only the files on disk and the armed faults change
    // between them.
    OpParams move{};
    move.opcode = kOpMove;
    move.path = from.c_str();
    move.path2 = to.c_str();
    FakeFileApi fake;

    zvtest::WriteFile(dir_ / "src", "moved bytes");
    // Both paths are on the same volume, so EXDEV has to be injected to send Move to its copy and
    // delete.
    fake.Fail(FakeFileApi::kRename, 1, EXDEV);
    ASSERT_TRUE(DispatchFromTop(&move));
    EXPECT_EQ(zvtest::ReadFile(dir_ / "dst"), "moved bytes");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "src"));

    zvtest::WriteFile(dir_ / "src", "second");
    // The copy inside Move is made without overwrite, so it stops at the existing target before
    // the source is touched.
    fake.Fail(FakeFileApi::kRename, 1, EXDEV);
    EXPECT_FALSE(DispatchFromTop(&move)) << "an existing target is never replaced";
    EXPECT_EQ(zvtest::ReadFile(dir_ / "dst"), "moved bytes");
    EXPECT_EQ(zvtest::ReadFile(dir_ / "src"), "second");

    std::filesystem::remove(dir_ / "dst");
    fake.Fail(FakeFileApi::kRename, 1, EXDEV);
    // Move first unlinks the source, which fails here, and then unlinks the copy to undo it. The
    // fault is used up by then, so the second unlink works.
    fake.Fail(FakeFileApi::kUnlink, 1, EBUSY);
    EXPECT_FALSE(DispatchFromTop(&move)) << "the source cannot be removed";
    EXPECT_EQ(OsError(), 170u);
    EXPECT_EQ(zvtest::ReadFile(dir_ / "src"), "second");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "dst"));

    std::filesystem::create_directory(dir_ / "folder");
    OpParams folderMove = move;
    folderMove.path = folder.c_str();
    fake.Fail(FakeFileApi::kRename, 1, EXDEV);
    // Move copies regular files only. For anything else it reports the error of the rename itself,
    // EXDEV as 17.
    EXPECT_FALSE(DispatchFromTop(&folderMove)) << "folders do not move across volumes";
    EXPECT_EQ(OsError(), 17u);
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "folder"));
}

// A chunk is 10,485,760 bytes, so 25,000,000 bytes take two full chunks and a last one of
// 4,028,480. Three reads also mean that no extra one is made to find the end.
TEST_F(Win32LayerTest, CopiesInChunksOfTenMebibytes) {
    const uint64_t size = 25'000'000;
    std::string data(size, 0);
    // The first term repeats every 256 bytes; the second shifts it by one in each block of 4096,
    // so byte 0 is 0 and byte 4096 is 1.
    for (uint64_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
    zvtest::WriteFile(dir_ / "src", data);
    FakeFileApi fake;
    OpParams copy{};
    copy.opcode = kOpCopy;
    const std::string from = PathOf("src"), to = PathOf("dst");
    copy.path = from.c_str();
    copy.path2 = to.c_str();
    ASSERT_TRUE(DispatchFromTop(&copy));
    EXPECT_EQ(fake.Count(FakeFileApi::kRead), 3);
    EXPECT_EQ(fake.Count(FakeFileApi::kWrite), 3);
    // A plain truth check, because EXPECT_EQ would print both 25 MB strings on a failure.
    EXPECT_TRUE(zvtest::ReadFile(dir_ / "dst") == data);
}

// A copy that fails before the target is opened leaves it as it was; one that fails during the
// transfer removes it. The steps build on each other, as each relies on what the one before left
// at \"dst\".
TEST_F(Win32LayerTest, CopyFailures) {
    zvtest::WriteFile(dir_ / "src", std::string(100, 's'));
    zvtest::WriteFile(dir_ / "dst", "old");
    const std::string from = PathOf("src"), to = PathOf("dst");
    OpParams copy{};
    copy.opcode = kOpCopy;
    copy.path = from.c_str();
    copy.path2 = to.c_str();

    EXPECT_FALSE(DispatchFromTop(&copy)) << "no overwrite asked";
    EXPECT_EQ(Code(), 4u);
    EXPECT_EQ(OsError(), 80u);
    EXPECT_EQ(zvtest::ReadFile(dir_ / "dst"), "old");

    const std::string missing = PathOf("missing");
    OpParams noSource = copy;
    noSource.path = missing.c_str();
    EXPECT_FALSE(DispatchFromTop(&noSource));
    // A missing source has its own code, 2, where a target that cannot be opened gives 4.
    EXPECT_EQ(Code(), 2u);

    copy.overwrite = true;
    // Overwrite is on by now, so the refusal can only come from source and target being the same
    // file. Opening the target would otherwise empty the source before it was read.
    OpParams self = copy;
    self.path2 = from.c_str();
    EXPECT_FALSE(DispatchFromTop(&self));
    EXPECT_EQ(Code(), 4u);
    EXPECT_EQ(zvtest::ReadFile(dir_ / "src"), std::string(100, 's')) << "never copied onto itself";
    // Another spelling of the same file, which a comparison of the two path texts would let
    // through.
    const std::string spelling = dir_.str() + "/./src";
    self.path2 = spelling.c_str();
    EXPECT_FALSE(DispatchFromTop(&self));
    EXPECT_EQ(zvtest::ReadFile(dir_ / "src"), std::string(100, 's'));

    FakeFileApi fake;
    // The first read delivers 60 of the 100 bytes, and the message ends in these two numbers. The
    // old content of \"dst\" is lost as well, since the target was already being rewritten.
    fake.ShortRead(1, 60);
    EXPECT_FALSE(DispatchFromTop(&copy)) << "a short read fails the copy";
    EXPECT_EQ(Code(), 5u);
    EXPECT_EQ(Newest(), "Win32 Read (38) - " + from + " 100 60");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "dst")) << "the target goes after a failure";

    fake.Fail(FakeFileApi::kWrite, 1, ENOSPC);
    EXPECT_FALSE(DispatchFromTop(&copy));
    EXPECT_EQ(Code(), 11u);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "dst"));

    // With no fault left, the same request succeeds, so the failures left nothing behind that
    // blocks a later copy.
    ASSERT_TRUE(DispatchFromTop(&copy));
    EXPECT_EQ(zvtest::ReadFile(dir_ / "dst"), std::string(100, 's'));
}

}  // namespace
}  // namespace Zelvarn::File
