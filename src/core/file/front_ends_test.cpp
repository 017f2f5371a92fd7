/*
 * Runs the public file calls against real files in a temporary folder, from open flags and offsets
 * to sharing between processes. The fixture opens streams through a helper that remembers them, so
 * a test that stops at a failed assertion still has them closed. Results are checked from outside
 * as well, through std::filesystem or raw system calls, so that a wrong cache in the layers cannot
 * confirm itself. Operations without a front end, such as delete and zero range, are sent as
 * hand-filled records.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/error/thread_error.h"
#include "core/file/directories.h"
#include "core/file/file.h"
#include "core/file/wildcard.h"
#include "support/temp_dir.h"

namespace Zelvarn::File {
namespace {

namespace fs = std::filesystem;

// TearDown runs before the members are destroyed, so the streams are closed while the temporary
// folder still exists.
class FileApiTest : public ::testing::Test {
  protected:
    std::string P(const std::string& name) const { return (dir_ / name).string(); }

    // Opens and remembers the stream, so every test closes what it opened.
    StreamRecord* OpenOrNull(const std::string& path, uint32_t flags) {
        StreamRecord* stream = nullptr;
        // A refused open becomes null and is not remembered, so tests can compare the result
        // directly.
        if (!Open(path.c_str(), flags, &stream)) return nullptr;
        streams_.push_back(stream);
        return stream;
    }
    void CloseStream(StreamRecord* stream) {
        EXPECT_TRUE(Close(stream));
        // Forgotten once closed; otherwise TearDown would close the same record a second time.
        std::erase(streams_, stream);
    }
    void TearDown() override {
        for (StreamRecord* stream : streams_) Close(stream);
    }

    zvtest::TempDir dir_;
    std::vector<StreamRecord*> streams_;
};

// Asks for the position with its own record, as file.h has no call for it. Failure gives the
// largest 64-bit value because 0 is a valid position.
uint64_t Position(StreamRecord* stream) {
    OpParams params{};
    params.opcode = kOpGetPosition;
    params.stream = stream;
    return DispatchFromTop(&params) ? params.value : ~uint64_t{0};
}

TEST_F(FileApiTest, OpenFlagsInUse) {
    // Each row pairs flags and a starting state with the expected outcome. For example,
    // kOpenPartialData on "old" keeps the three bytes and starts at position 3, while
    // kOpenCopyTarget empties the file and starts at 0.
    struct Case {
        uint32_t flags;
        bool exists;  // the file is there before
        bool opens;
        const char* after;  // content after opening; null: no file
        uint64_t position;
    } cases[] = {
        {kOpenReadExisting, true, true, "old", 0}, {kOpenReadExisting, false, false, nullptr, 0},
        {kOpenLockFile, true, true, "", 0},        {kOpenLockFile, false, true, "", 0},
        {kOpenCopyTarget, true, true, "", 0},      {kOpenCopyTargetNew, true, false, "old", 0},
        {kOpenCopyTargetNew, false, true, "", 0},  {kOpenPartialData, true, true, "old", 3},
        {kOpenPartialData, false, true, "", 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Every case has its own file, f0 to f8, so no row sees what another left behind.
        const std::string path = P("f" + std::to_string(n++));
        if (c.exists) zvtest::WriteFile(path, "old");
        StreamRecord* stream = OpenOrNull(path, c.flags);
        EXPECT_EQ(stream != nullptr, c.opens) << std::hex << c.flags << " exists " << c.exists;
        if (stream) {
            EXPECT_EQ(stream->openFlags, c.flags);
            EXPECT_STREQ(stream->path, path.c_str());
            // Compares addresses, not text: the name in the stream's information is the stream's
            // own path string.
            EXPECT_EQ(stream->info.name, stream->path);
            EXPECT_EQ(Position(stream), c.position) << std::hex << c.flags;
            CloseStream(stream);
        }
        // Checked for refused opens too, since a failed kOpenReadExisting must not create the
        // file.
        EXPECT_EQ(fs::exists(path), c.after != nullptr) << std::hex << c.flags;
        if (c.after) {
            EXPECT_EQ(zvtest::ReadFile(path), c.after) << std::hex << c.flags;
        }
    }
}

TEST_F(FileApiTest, NewFilesAndFoldersAreNeverWritableByOthers) {
    // With a usual mask of 022, a file created as 0666 would come out as 0644 and hide the
    // mistake. A mask of 0 shows the mode that was really asked for.
    mode_t old = umask(0);
    StreamRecord* stream = OpenOrNull(P("file"), kOpenLockFile);
    bool created = CreateDirectory(P("a/b").c_str(), true);
    // Restored before the assertions, because a failed ASSERT returns at once and would leave the
    // whole process with mask 0.
    umask(old);
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(created);
    struct stat st;
    ASSERT_EQ(stat(P("file").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // The parent made along the way must have the same mode as the folder asked for.
    for (const char* folder : {"a", "a/b"}) {
        ASSERT_EQ(stat(P(folder).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0755u) << folder;
    }
}

TEST_F(FileApiTest, ReadsAndWritesAtOffsetsAndAtThePosition) {
    StreamRecord* s = OpenOrNull(P("f"), kOpenPartialData);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(WriteAtSimple(5, s, "hello", 0));
    uint32_t count = 5;
    ASSERT_TRUE(WriteAt(&count, s, "world", 10));
    EXPECT_EQ(count, 5u);
    // Bytes 0 to 4 and 10 to 14 were written, so the gap from 5 to 9 reads as zeros. The length 15
    // is passed because the literal would otherwise end at its first zero.
    EXPECT_EQ(zvtest::ReadFile(dir_ / "f"), std::string("hello\0\0\0\0\0world", 15));

    char buffer[32] = {};
    count = 20;
    // The file has 15 bytes, so from offset 8 only 7 of the 20 remain: two zeros of the gap and
    // "world".
    ASSERT_TRUE(ReadAt(&count, s, buffer, 8));
    EXPECT_EQ(count, 7u) << "fewer at the end";
    EXPECT_EQ(std::string(buffer, count), std::string("\0\0world", 7));
    EXPECT_TRUE(ReadAtAll(5, s, buffer, 10));
    EXPECT_FALSE(ReadAtAll(6, s, buffer, 10)) << "all or nothing";
    count = 4;
    EXPECT_TRUE(ReadAt(&count, s, buffer, 15)) << "at the end: a success with nothing";
    EXPECT_EQ(count, 0u);
    // Reading at the exact end succeeds yet still leaves a code in the thread's error record.
    EXPECT_EQ(GetThreadError()->errorCode, 7u);
    count = 4;
    // Offset 16 is one past the end of the 15 bytes; unlike offset 15, it fails.
    EXPECT_FALSE(ReadAt(&count, s, buffer, 16));
    EXPECT_EQ(count, 4u) << "left alone on failure";

    ASSERT_TRUE(Seek(s, 0, kSeekBegin));
    EXPECT_TRUE(Read(5, s, buffer));
    EXPECT_EQ(std::string(buffer, 5), "hello");
    // Moves to position 12, where three bytes are left for a read of five.
    ASSERT_TRUE(Seek(s, -3, kSeekEnd));
    EXPECT_FALSE(Read(5, s, buffer)) << "a short read is a failure";
    ASSERT_TRUE(Seek(s, 2, kSeekBegin));
    // Two from the start plus two from there is position 4. Writing two bytes replaces the "o" and
    // the first zero of the gap, and ends at 6.
    ASSERT_TRUE(Seek(s, 2, kSeekCurrent));
    ASSERT_TRUE(Write(s, "XY", 2));
    EXPECT_EQ(Position(s), 6u);
    EXPECT_EQ(zvtest::ReadFile(dir_ / "f").substr(0, 6), "hellXY");
    EXPECT_TRUE(Flush(s));

    // Shrinking and growing are both read back through the stream's information, so a resize must
    // not leave an old size there.
    ASSERT_TRUE(SetSize(s, 4));
    EXPECT_EQ(GetStreamInfo(s)->size, 4u);
    ASSERT_TRUE(SetSize(s, 100));
    EXPECT_EQ(GetStreamInfo(s)->size, 100u);
}

TEST_F(FileApiTest, StreamInformationFollowsWritesAndSharedWriters) {
    zvtest::WriteFile(dir_ / "f", "12345");
    StreamRecord* s = OpenOrNull(P("f"), kOpenRead | kOpenWrite | kOpenShareRead | kOpenExisting);
    ASSERT_NE(s, nullptr);
    const FileInfo* info = GetStreamInfo(s);
    EXPECT_EQ(info->size, 5u);
    EXPECT_EQ(info->name, s->path);
    EXPECT_EQ(info->kind, kKindFile);
    EXPECT_EQ(info->attributes, uint32_t{kAttrNormal});
    EXPECT_EQ(info->plainFile, 1u);

    ASSERT_TRUE(WriteAtSimple(3, s, "abc", 5));
    // The file had 5 bytes and 3 were added at its end.
    EXPECT_EQ(GetStreamInfo(s)->size, 8u) << "a write makes the cache stale";

    // Someone else grows the file: only a share-write stream sees it without its own write.
    zvtest::WriteFile(dir_ / "g", "1");
    StreamRecord* plain = OpenOrNull(P("g"), kOpenReadExisting);
    StreamRecord* shared =
        OpenOrNull(P("g"), kOpenRead | kOpenShareRead | kOpenShareWrite | kOpenExisting);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(shared, nullptr);
    {
        // A raw descriptor goes round the layers, so neither stream is told of the three new
        // bytes.
        int fd = ::open(P("g").c_str(), O_WRONLY | O_APPEND);
        ASSERT_EQ(::write(fd, "234", 3), 3);
        ::close(fd);
    }
    // This is the first query on this stream, yet it gives the size from before the append, so the
    // information dates from the open.
    EXPECT_EQ(GetStreamInfo(plain)->size, 1u);
    EXPECT_EQ(GetStreamInfo(shared)->size, 4u);

    FileInfo copy{};
    ASSERT_TRUE(CopyStreamInfo(shared, &copy));
    EXPECT_EQ(copy.size, 4u);
    // A null stream gets the shared zero record, so the result can be read without a null check.
    const FileInfo* none = GetStreamInfo(nullptr);
    EXPECT_EQ(none->size, 0u);
    EXPECT_EQ(none->name, nullptr);
}

TEST_F(FileApiTest, PathInformationTimesAndAttributes) {
    zvtest::WriteFile(dir_ / "f", "12345");
    fs::create_directory(dir_ / "d");
    FileInfo info{};
    ASSERT_TRUE(GetInfo(P("f").c_str(), &info));
    // A query by path leaves the name null, whereas a stream's information points at the stream's
    // path.
    EXPECT_EQ(info.name, nullptr);
    EXPECT_EQ(info.size, 5u);
    EXPECT_EQ(info.kind, kKindFile);
    EXPECT_GT(info.compressedSize, 0u);
    ASSERT_TRUE(GetInfo(P("d").c_str(), &info));
    EXPECT_EQ(info.kind, kKindFolder);
    EXPECT_EQ(info.attributes, uint32_t{kAttrDirectory});
    EXPECT_EQ(info.plainFile, 0u);
    // A marker value that the failed query must not overwrite.
    info.size = 99;
    EXPECT_FALSE(GetInfo(P("missing").c_str(), &info));
    EXPECT_EQ(info.size, 99u) << "copied only on success";

    // 2021-06-01 12:00:00.1234567 UTC: whole 100-ns units survive the trip.
    const int64_t time = 675864000'123456700;
    StreamRecord* s = OpenOrNull(P("f"), kOpenPartialData);
    ASSERT_NE(s, nullptr);
    // The time counts nanoseconds from 2000-01-01 UTC: 7822.5 days of 86400 seconds are 675864000
    // seconds, followed by the fraction.
    ASSERT_TRUE(SetWriteTime(s, time));
    // First the stream's own copy is checked, then, after the close, the time read back by path.
    EXPECT_EQ(s->info.lastWriteTime, time);
    CloseStream(s);
    ASSERT_TRUE(GetInfo(P("f").c_str(), &info));
    EXPECT_EQ(info.lastWriteTime, time);

    // Taking away the write bits adds the read-only attribute beside the normal one;
    // SetNormalAttributes has to remove it again.
    ASSERT_EQ(chmod(P("f").c_str(), 0444), 0);
    ASSERT_TRUE(GetInfo(P("f").c_str(), &info));
    EXPECT_EQ(info.attributes, uint32_t{kAttrNormal | kAttrReadOnly});
    ASSERT_TRUE(SetNormalAttributes(P("f").c_str()));
    ASSERT_TRUE(GetInfo(P("f").c_str(), &info));
    EXPECT_EQ(info.attributes, uint32_t{kAttrNormal});
}

TEST_F(FileApiTest, KindsAndFolders) {
    zvtest::WriteFile(dir_ / "a/file", "x");
    EXPECT_EQ(GetKind(P("a").c_str()), kKindFolder);
    EXPECT_EQ(GetKind(P("a/file").c_str()), kKindFile);
    EXPECT_EQ(GetKind(P("none").c_str()), kKindMissing);
    EXPECT_EQ(GetKind(nullptr), kKindMissing);
    EXPECT_TRUE(IsDirectory(P("a").c_str()));
    // The backslash must work as a separator even where the system itself takes it as part of a
    // name.
    EXPECT_TRUE(IsRegularFile(P("a\\file").c_str()));

    EXPECT_TRUE(CreateDirectory(P("a/b/c").c_str(), false));
    EXPECT_TRUE(IsDirectory(P("a/b/c").c_str()));
    EXPECT_TRUE(CreateDirectory(P("a\\b\\c\\").c_str(), false)) << "existing levels count";
    EXPECT_FALSE(CreateDirectory(P("a/file/x/y").c_str(), false)) << "a file in the way";
    EXPECT_FALSE(fs::exists(dir_ / "a/file/x"));

    // The folder still holds c, so it must stay; c is empty and can go.
    EXPECT_FALSE(RemoveDirectory(P("a/b").c_str())) << "never recursive";
    EXPECT_TRUE(RemoveDirectory(P("a/b/c").c_str()));
    EXPECT_FALSE(fs::exists(dir_ / "a/b/c"));
}

TEST_F(FileApiTest, MoveNeverReplacesATarget) {
    zvtest::WriteFile(dir_ / "a", "A");
    zvtest::WriteFile(dir_ / "b", "B");
    EXPECT_FALSE(Move(P("a").c_str(), P("b").c_str()));
    // The error record uses Windows numbers: 80 means the file exists, and 2 further down means it
    // was not found.
    EXPECT_EQ(GetThreadError()->osError, 80u);
    EXPECT_EQ(zvtest::ReadFile(dir_ / "b"), "B");
    EXPECT_TRUE(Move(P("a").c_str(), P("c").c_str()));
    EXPECT_EQ(zvtest::ReadFile(dir_ / "c"), "A");
    EXPECT_FALSE(fs::exists(dir_ / "a"));
    // The move to c took the source away, so this one fails for want of a source, not because of
    // the target.
    EXPECT_FALSE(Move(P("a").c_str(), P("d").c_str()));
    EXPECT_EQ(GetThreadError()->osError, 2u);
}

TEST_F(FileApiTest, Delete) {
    zvtest::WriteFile(dir_ / "f", "x");
    fs::create_directory(dir_ / "d");
    OpParams del{};
    del.opcode = kOpDelete;
    // Named strings keep the text alive, as the record stores only pointers. The same record is
    // sent three times with just the path exchanged.
    const std::string file = P("f"), folder = P("d");
    del.path = file.c_str();
    EXPECT_TRUE(DispatchFromTop(&del));
    EXPECT_FALSE(fs::exists(dir_ / "f"));
    EXPECT_FALSE(DispatchFromTop(&del));
    EXPECT_EQ(GetThreadError()->osError, 2u);
    del.path = folder.c_str();
    EXPECT_FALSE(DispatchFromTop(&del)) << "folders are not deleted as files";
    EXPECT_TRUE(fs::exists(dir_ / "d"));
}

TEST_F(FileApiTest, EnumeratesAndFiltersWithWildcards) {
    for (const char* name : {"a.LOG", "b.log", "c.txt", "d.log.old"})
        zvtest::WriteFile(dir_ / name, "");
    fs::create_directory(dir_ / "sub.log");
    std::set<std::string> logs;
    ASSERT_TRUE(ListDirectory(dir_.str().c_str(), [&](const char* name) {
        if (WildcardMatch(name, "*.log")) logs.insert(name);
        return true;
    }));
    // a.LOG shows that matching ignores case, d.log.old that the pattern must reach the end of the
    // name, and sub.log that folders are listed too.
    EXPECT_EQ(logs, (std::set<std::string>{"a.LOG", "b.log", "sub.log"}));

    // The callback is a plain function pointer and cannot capture, so its state travels through
    // the context pointer.
    struct Seen {
        std::vector<std::pair<std::string, bool>> entries;
        std::string folder;
        static bool StopAtTwo(const DirectoryEntry* e) {
            auto* seen = static_cast<Seen*>(e->context);
            seen->entries.emplace_back(e->name, e->isFolder);
            seen->folder = e->folder;
            // After the first entry 1 < 2 goes on; after the second 2 < 2 stops. ForEachFile still
            // reports success.
            return seen->entries.size() < 2;
        }
    } seen;
    const std::string folder = dir_.str() + "/";
    ASSERT_TRUE(ForEachFile(folder.c_str(), &seen, &Seen::StopAtTwo, false));
    EXPECT_EQ(seen.entries.size(), 2u) << "the callback stops the walk";
    // Entries carry the folder text as it was passed in, trailing slash included.
    EXPECT_EQ(seen.folder, folder);

    int visited = 0;
    // The visitor answers true at 1 and 2 and false at 3, so exactly three names are seen.
    ASSERT_TRUE(ListDirectory(dir_.str().c_str(), [&](const char*) { return ++visited < 3; }));
    EXPECT_EQ(visited, 3);
    EXPECT_FALSE(ListDirectory(P("missing").c_str(), [](const char*) { return true; }));
}

TEST_F(FileApiTest, WorkingFolderAndFullPaths) {
    // The working folder belongs to the whole process. It is saved here and put back below, so
    // later tests do not start in a folder that has been removed.
    char saved[kPathCharacters];
    ASSERT_TRUE(GetCwd(saved));
    ASSERT_TRUE(SetCwd(dir_.str().c_str()));
    char buffer[kPathCharacters];
    ASSERT_TRUE(GetCwd(buffer));
    // The system reports the working folder with links resolved, so the temporary path is resolved
    // before comparing.
    EXPECT_EQ(fs::path(buffer), fs::canonical(dir_.path()));
    ASSERT_TRUE(GetFullPath("x\\y/", buffer));
    // A relative path is joined to the working folder, its backslash becomes a slash, and the
    // trailing separator stays.
    EXPECT_EQ(std::string(buffer), fs::canonical(dir_.path()).string() + "/x/y/");
    EXPECT_FALSE(SetCwd(P("missing").c_str()));
    EXPECT_FALSE(SetCwd(nullptr));
    ASSERT_TRUE(SetCwd(saved));

    // These 301 characters cannot fit a buffer of 260. The old text in the buffer proves that it
    // is emptied even on failure.
    std::string longPath = "/" + std::string(300, 'p');
    strcpy(buffer, "stale");
    EXPECT_FALSE(GetFullPath(longPath.c_str(), buffer)) << "fails rather than cutting";
    EXPECT_STREQ(buffer, "");

    // The root of a drive path is "C:/", three characters long; a bare name has none.
    EXPECT_EQ(GetRootLength("C:/x"), 3u);
    EXPECT_EQ(GetRootLength("name"), 0u);
    EXPECT_TRUE(IsAbsolutePath("//server/x"));
    EXPECT_FALSE(IsAbsolutePath("rel/x"));
}

TEST_F(FileApiTest, VolumeQueries) {
    EXPECT_GT(GetFreeSpace(P("f").c_str()), 0u);
    EXPECT_GT(GetFreeSpace(P("not/yet/made/f").c_str()), 0u) << "the nearest existing parent";
    EXPECT_EQ(GetFreeSpace(""), 0u);
    EXPECT_EQ(GetFreeSpace(nullptr), 0u);
    EXPECT_FALSE(SupportsSparseFiles("/proc"));
    // Not every system mounts this folder, so the positive check runs only where it exists.
    if (fs::is_directory("/dev/shm")) {
        EXPECT_TRUE(SupportsSparseFiles("/dev/shm"));  // tmpfs
    }
    EXPECT_FALSE(SupportsSparseFiles(P("missing").c_str()));
}

TEST_F(FileApiTest, SparseZeroing) {
    zvtest::WriteFile(dir_ / "f", std::string(8192, 'x'));
    StreamRecord* s = OpenOrNull(P("f"), kOpenPartialData);
    ASSERT_NE(s, nullptr);
    OpParams zero{};
    zero.opcode = kOpZeroRange;
    zero.stream = s;
    zero.value = 4096;
    // The range reaches far past the end of the 8192 bytes. Only the 4096 bytes from the offset to
    // the end may be zeroed, and the file must not grow.
    zero.length = 100000;
    EXPECT_FALSE(DispatchFromTop(&zero)) << "only for a sparse file";
    ASSERT_TRUE(SetSparse(s, false));
    ASSERT_TRUE(DispatchFromTop(&zero));
    EXPECT_EQ(zvtest::ReadFile(dir_ / "f"), std::string(4096, 'x') + std::string(4096, '\0'))
        << "zeroed to the end, the size kept";
    // With the flag set, the call also clears the first half, which the range left alone.
    ASSERT_TRUE(SetSparse(s, true));
    EXPECT_EQ(zvtest::ReadFile(dir_ / "f"), std::string(8192, '\0'));
}

// A child process takes the lock while the parent tries to open the same file. The child writes to
// one pipe once its open is done and waits on the other before it leaves, so the order does not
// depend on timing.
TEST_F(FileApiTest, ALockFileHeldByAnotherProcessKeepsASecondOpenOut) {
    const std::string lock = P("data.lock");
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        StreamRecord* held = nullptr;
        // The child sends its result as one byte, since a failed check in the child would not be
        // counted in the parent.
        char c = Open(lock.c_str(), kOpenLockFile, &held) ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(release[0], &c, 1);
        // Leaves without the teardown and exit handlers copied from the parent, so the child does
        // not remove the parent's folder. The system drops the lock with the process.
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');

    EXPECT_EQ(OpenOrNull(lock, kOpenLockFile), nullptr);
    EXPECT_EQ(GetThreadError()->errorCode, 4u);
    EXPECT_EQ(GetThreadError()->osError, 32u) << "a sharing violation";
    EXPECT_EQ(OpenOrNull(lock, kOpenReadExisting), nullptr) << "no sharing reader either";

    ASSERT_EQ(write(release[1], "x", 1), 1);
    int status = 0;
    // Once the child has been waited for, its descriptors are closed and the lock is free for the
    // next open.
    waitpid(child, &status, 0);
    StreamRecord* mine = OpenOrNull(lock, kOpenLockFile);
    EXPECT_NE(mine, nullptr) << "free once the holder has gone";
    // The stream opened just above is still open and stands in the way here.
    EXPECT_EQ(OpenOrNull(lock, kOpenLockFile), nullptr) << "two opens in one process conflict too";
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

TEST_F(FileApiTest, SharingReadersCoexistButKeepWritersOut) {
    zvtest::WriteFile(dir_ / "f", "x");
    ASSERT_NE(OpenOrNull(P("f"), kOpenReadExisting), nullptr);
    EXPECT_NE(OpenOrNull(P("f"), kOpenReadExisting), nullptr);
    EXPECT_NE(OpenOrNull(P("f"), kOpenPartialData), nullptr);
    // This open empties an existing file when it gets in, so the conflict has to be found before
    // the content is cut.
    EXPECT_EQ(OpenOrNull(P("f"), kOpenCopyTarget), nullptr);
    EXPECT_EQ(zvtest::ReadFile(dir_ / "f"), "x") << "the refused open emptied nothing";
}

}  // namespace
}  // namespace Zelvarn::File
