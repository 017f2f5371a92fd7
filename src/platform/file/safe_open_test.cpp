/*
 * Checks the opening rules on real files in a temporary folder. A table plants a file, link, hard
 * link, FIFO or folder at the name, opens it and compares the result, the contents and what the
 * name is afterwards. Further tests cover the route through the file interface, the walk that
 * refuses links, and temporary names.
 */
#include "platform/file/safe_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "support/file_fake.h"
#include "support/planted_file_support.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

using zvtest::Planted;

// "other" must read "precious" after every case, whether the open succeeds or not.
TEST(SafeOpen, RefusesLinksFifosAndSecondNames) {
    constexpr int kAppend = O_WRONLY | O_CREAT | O_APPEND;
    constexpr int kTruncate = O_WRONLY | O_CREAT | O_TRUNC;
    // The expected contents show what the open did to "older": truncated at once it reads "new",
    // appended to "oldernew". With kSafeOpenWillTruncate it keeps its text, and writing three
    // bytes at the start gives "newer". A hard link opened with that option gives "new" instead,
    // because the name has received an empty file.
    struct Case {
        const char* what;
        Planted planted;  // at "file"; links lead to "other", a file an attacker wants written
        int flags;
        unsigned options;
        int error;             // 0: opens, and "new" is written
        const char* file;      // what "file" reads afterwards (through any link)
        bool ownFile;          // "file" is a regular file with one name afterwards
        const char* linkTo = nullptr;  // another target than "other"
    } cases[] = {
        {"creates", Planted::kNothing, kTruncate, 0, 0, "new", true},
        {"truncates", Planted::kFile, kTruncate, 0, 0, "new", true},
        {"appends", Planted::kFile, kAppend, 0, 0, "oldernew", true},
        {"truncated later", Planted::kFile, O_WRONLY, kSafeOpenWillTruncate, 0, "newer", true},
        {"reads", Planted::kFile, O_RDONLY, 0, 0, "older", true},
        {"link, truncating", Planted::kLink, kTruncate, 0, ELOOP, "precious", false},
        {"link, appending", Planted::kLink, kAppend, 0, ELOOP, "precious", false},
        {"link, reading", Planted::kLink, O_RDONLY, 0, ELOOP, "precious", false},
        {"link, reading on request", Planted::kLink, O_RDONLY, kSafeOpenFollowLink, 0,
         "precious", false},
        {"link, writing on request", Planted::kLink, O_WRONLY, kSafeOpenFollowLink, ELOOP,
         "precious", false},
        {"hard link, truncating", Planted::kHardLink, kTruncate, 0, 0, "new", true},
        {"hard link, truncated later", Planted::kHardLink, O_WRONLY, kSafeOpenWillTruncate,
         0, "new", true},
        {"hard link, appending", Planted::kHardLink, kAppend, 0, EMLINK, "precious", false},
        {"hard link, updating", Planted::kHardLink, O_RDWR, 0, EMLINK, "precious", false},
        {"hard link, reading", Planted::kHardLink, O_RDONLY, 0, 0, "precious", false},
        {"fifo, writing", Planted::kFifo, kAppend, 0, EACCES, "", false},
        {"fifo, updating", Planted::kFifo, O_RDWR, 0, EACCES, "", false},
        {"fifo, reading", Planted::kFifo, O_RDONLY, 0, EACCES, "", false},
        {"folder, writing", Planted::kFolder, O_WRONLY, 0, EISDIR, "", false},
        {"folder, reading", Planted::kFolder, O_RDONLY, 0, EISDIR, "", false},
        {"device, reading on request", Planted::kLink, O_RDONLY, kSafeOpenFollowLink, EACCES, "",
         false, "/dev/null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zvtest::TempDir dir;
        const fs::path file = dir / "file";
        zvtest::WriteFile(dir / "other", "precious");
        zvtest::Plant(file, c.planted, c.linkTo ? fs::path(c.linkTo) : dir / "other", "older");
        // Clears what the set-up may have left, so the value checked below comes from the open.
        errno = 0;
        const int fd = SafeOpen(file.c_str(), c.flags, 0644, c.options);
        if (c.error != 0) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.error);
        } else {
            ASSERT_GE(fd, 0) << strerror(errno);
            // The open is non-blocking internally; the caller must get an ordinary blocking
            // descriptor.
            EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
            EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
            // The cases opened for reading have no write access, so their file keeps its text.
            if ((c.flags & O_ACCMODE) != O_RDONLY) {
                EXPECT_EQ(write(fd, "new", 3), 3);
            }
            close(fd);
        }
        // Reading a FIFO would wait for a writer, a folder has no text, and a case with its own
        // target does not lead to "other".
        if (c.planted != Planted::kFifo && c.planted != Planted::kFolder && !c.linkTo) {
            EXPECT_EQ(zvtest::ReadFile(file), c.file);
        }
        EXPECT_EQ(zvtest::ReadFile(dir / "other"), "precious");
        struct stat st;
        // lstat does not follow a link, so a link to a regular file does not count as one. The
        // link count tells a replaced hard link (1) from one left in place (2).
        const bool own = lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
        EXPECT_EQ(own, c.ownFile);
    }
}

// The temporary folder has room, so ENOSPC has to come from the fake. The missing file shows that
// no real open ran beside it.
TEST(SafeOpen, GoesThroughTheInstalledFileInterface) {
    zvtest::TempDir dir;
    zvtest::FakeFileApi fake;
    fake.Fail(zvtest::FakeFileApi::kOpen, 1, ENOSPC);
    EXPECT_EQ(SafeOpen((dir / "file").c_str(), O_WRONLY | O_CREAT, 0644), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_FALSE(fs::exists(dir / "file"));
}

TEST(OpenPathWithoutLinks, RefusesALinkInAnyFolderOnTheWay) {
    zvtest::TempDir dir;
    zvtest::WriteFile(dir / "a/b/file", "x");
    fs::create_directory_symlink(dir / "a", dir / "link");
    fs::create_symlink(dir / "a/b/file", dir / "a/file-link");
    // "." and doubled slashes are skipped and ".." is walked as a folder, so those paths open. A
    // link as a folder on the way fails, while one in the last place opens as the link itself. The
    // empty path is refused before the walk, and "/" has no components to walk.
    struct Case {
        std::string path;
        int error;  // 0: opens
        bool link;  // what opens is the link itself
    } cases[] = {
        {(dir / "a/b/file").string(), 0, false},
        {(dir / "a/./b//file").string(), 0, false},
        {(dir / "a/b/../b/file").string(), 0, false},
        {(dir / "link/b/file").string(), ENOTDIR, false},
        {(dir / "link").string(), 0, true},
        {(dir / "a/file-link").string(), 0, true},
        {(dir / "a/missing/file").string(), ENOENT, false},
        {"", ENOENT, false},
        {"/", 0, false},
    };
    for (const Case& c : cases) {
        errno = 0;
        const int fd = OpenPathWithoutLinks(c.path.c_str());
        if (c.error) {
            EXPECT_EQ(fd, -1) << c.path;
            // Either error is accepted for a link used as a folder, since O_DIRECTORY and
            // O_NOFOLLOW both object to it.
            EXPECT_TRUE(errno == c.error || (c.error == ENOTDIR && errno == ELOOP)) << c.path;
            continue;
        }
        ASSERT_GE(fd, 0) << c.path << strerror(errno);
        struct stat st;
        ASSERT_EQ(fstat(fd, &st), 0);
        // fstat on an O_PATH descriptor of a link describes the link, not its target.
        EXPECT_EQ(S_ISLNK(st.st_mode), c.link) << c.path;
        close(fd);
    }
}

TEST(SafeCreateTemporaryAt, MakesNewFilesBesideTheTarget) {
    zvtest::TempDir dir;
    fs::create_directory(dir / "sub");
    // Names are resolved against this descriptor, so the result must keep the "sub/" part to be
    // usable with it.
    const int folder = open(dir.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    std::string first, second;
    // Two calls for the same target must both succeed, each with its own name.
    const int a = SafeCreateTemporaryAt(folder, "sub/target", 0600, &first);
    const int b = SafeCreateTemporaryAt(folder, "sub/target", 0600, &second);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(first, second);
    // rfind from position 0 can match only at the start, which makes it a prefix check.
    EXPECT_EQ(first.rfind("sub/.target.", 0), 0u) << first;
    EXPECT_EQ(first.substr(first.size() - 4), ".tmp");
    // The target itself is not created; that is left to the later rename.
    EXPECT_FALSE(fs::exists(dir / "sub/target"));
    struct stat st;
    ASSERT_EQ(fstat(a, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Uncut, the name would be 1 + 250 + 13 = 264 bytes and too long for a file system with a
    // limit of 255. Cut to 200 it comes to 214.
    const std::string longName(250, 'n');
    std::string cut;
    const int c = SafeCreateTemporaryAt(folder, longName.c_str(), 0600, &cut);
    EXPECT_GE(c, 0) << strerror(errno);
    EXPECT_LE(cut.size(), 255u);
    for (int fd : {a, b, c, folder}) close(fd);
}

}  // namespace
}  // namespace platform
