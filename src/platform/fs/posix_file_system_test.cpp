/*
 * Exercises the POSIX file system on real files in temporary folders, then checks that another
 * implementation can be installed and removed. The file tests act through RealFileSystem and look
 * at the outcome by other means, such as reading the file back or asking the system for its mode.
 * A write error is brought about with a fake beneath the open file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "platform/fs/file_system.h"
#include "support/file_fake.h"
#include "support/planted_file_support.h"
#include "support/temp_dir.h"

namespace {

using platform::fs::DirectoryEntry;
using platform::fs::OpenMode;
using platform::fs::RealFileSystem;
using zvtest::ReadFile;
using zvtest::TempDir;
using zvtest::WriteFile;

TEST(PosixFileSystem, OpenForWriteTruncatesOrAppends) {
    TempDir dir;
    const std::string path = (dir / "a.log").string();
    WriteFile(path, "old\n");
    {
        // The inner block ends the file's life, so it is closed before its content is read back.
        auto file = RealFileSystem().OpenForWrite(path, OpenMode::kTruncate);
        ASSERT_TRUE(file);
        EXPECT_TRUE(file->Write("new\n"));
    }
    EXPECT_EQ(ReadFile(path), "new\n");
    {
        auto file = RealFileSystem().OpenForWrite(path, OpenMode::kAppend);
        ASSERT_TRUE(file);
        EXPECT_TRUE(file->Write("more\n"));
    }
    EXPECT_EQ(ReadFile(path), "new\nmore\n");
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // 022 covers the write bits of the group (020) and of others (002). The read bits are left out
    // of the check.
    EXPECT_EQ(info.st_mode & 022, 0u) << "never group or world writable";

    // Opening creates a missing file but not a missing folder, and a folder itself cannot be
    // opened for writing.
    EXPECT_FALSE(
        RealFileSystem().OpenForWrite((dir / "missing/b.log").string(), OpenMode::kTruncate));
    EXPECT_FALSE(RealFileSystem().OpenForWrite(dir.str(), OpenMode::kTruncate));
}

TEST(PosixFileSystem, WriteFailureIsReported) {
    TempDir dir;
    auto file = RealFileSystem().OpenForWrite((dir / "a.log").string(), OpenMode::kAppend);
    ASSERT_TRUE(file);
    // Made after the file is open: Write asks Files() at each call, so the fake is reached
    // although the descriptor came from the real open. Locals go in reverse order, so the fake is
    // gone before the file closes its descriptor.
    zvtest::FakeFileApi fake;
    fake.Fail(zvtest::FakeFileApi::kWrite, 1, ENOSPC);
    EXPECT_FALSE(file->Write("x"));
}

// A log file name planted as a link, a second name or a FIFO is never written through.
TEST(PosixFileSystem, OpenForWriteRefusesPlantedNames) {
    using zvtest::Planted;
    // The hard link is the one name whose result depends on the mode. Truncating needs none of the
    // old content, so a new file can take the name; appending would have to write into the content
    // shared with the other name, so it is refused.
    struct Case {
        Planted planted;
        OpenMode mode;
        bool opens;  // a new file of its own takes the name
    } cases[] = {
        {Planted::kLink, OpenMode::kTruncate, false},
        {Planted::kLink, OpenMode::kAppend, false},
        {Planted::kHardLink, OpenMode::kTruncate, true},
        {Planted::kHardLink, OpenMode::kAppend, false},
        {Planted::kFifo, OpenMode::kTruncate, false},
        {Planted::kFifo, OpenMode::kAppend, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = (dir / "a.log").string();
        WriteFile(dir / "precious", "precious");
        zvtest::Plant(path, c.planted, dir / "precious");
        auto file = RealFileSystem().OpenForWrite(path, c.mode);
        EXPECT_EQ(file != nullptr, c.opens) << static_cast<int>(c.planted);
        if (file) {
            EXPECT_TRUE(file->Write("log\n"));
        }
        // Closes the file before both are read back; after a refused open the pointer is null and
        // this does nothing.
        file.reset();
        // Holds for every case, whether the open was refused or gave a new file.
        EXPECT_EQ(ReadFile(dir / "precious"), "precious") << static_cast<int>(c.planted);
        if (c.opens) {
            EXPECT_EQ(ReadFile(path), "log\n");
        }
    }
}

TEST(PosixFileSystem, ListsEntriesWithTheTimesSet) {
    TempDir dir;
    WriteFile(dir / "one.log", "1");
    WriteFile(dir / "two.txt", "2");
    std::filesystem::create_directory(dir / "sub");
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling.log");

    // The times cover a full nanosecond part, a moment before 1970, a folder and a link without a
    // target. The -1 is stored as second -1 plus 999,999,999 nanoseconds and must come back as -1.
    struct Case {
        const char* name;
        int64_t time;
    } cases[] = {
        {"one.log", 1'700'000'000'123'456'789},
        {"two.txt", -1},  // just before 1970
        {"sub", 86'400'000'000'000},
        {"dangling.log", 1'000'000'000},  // the link's own time; its target does not exist
    };
    for (const Case& c : cases)
        ASSERT_TRUE(RealFileSystem().SetLastWriteTime((dir / c.name).string(), c.time)) << c.name;

    // The stale entry must be gone afterwards: were the list only added to, it would hold 5
    // entries instead of 4.
    std::vector<DirectoryEntry> entries{{"stale", 0}};
    ASSERT_TRUE(RealFileSystem().ListDirectory(dir.str(), &entries));
    ASSERT_EQ(entries.size(), 4u);
    for (const Case& c : cases) {
        // Looked up by name, since the order of a listing is up to the system.
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const DirectoryEntry& e) { return e.name == c.name; });
        ASSERT_NE(it, entries.end()) << c.name;
        EXPECT_EQ(it->lastWriteTime, c.time) << c.name;
    }

    EXPECT_FALSE(RealFileSystem().ListDirectory((dir / "missing").string(), &entries));
    EXPECT_FALSE(RealFileSystem().ListDirectory((dir / "one.log").string(), &entries));
}

TEST(PosixFileSystem, RemoveFileTakesFilesAndLinksNeverFolders) {
    TempDir dir;
    WriteFile(dir / "target.log", "keep");
    std::filesystem::create_symlink(dir / "target.log", dir / "link.log");
    std::filesystem::create_directory(dir / "folder.log");
    WriteFile(dir / "plain.log", "x");

    // The link goes first, while its target still exists, so that the next check can show the
    // target was left alone.
    EXPECT_TRUE(RealFileSystem().RemoveFile((dir / "link.log").string()));
    EXPECT_EQ(ReadFile(dir / "target.log"), "keep");
    EXPECT_TRUE(RealFileSystem().RemoveFile((dir / "plain.log").string()));
    EXPECT_FALSE(std::filesystem::exists(dir / "plain.log"));
    EXPECT_FALSE(RealFileSystem().RemoveFile((dir / "folder.log").string()));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.log"));
    EXPECT_FALSE(RealFileSystem().RemoveFile((dir / "missing.log").string()));
}

TEST(FileSystemSeam, InstalledImplementationIsUsedUntilRemoved) {
    // Refuses everything and is never called here; only its address matters. It lives on the
    // stack, so it has to be uninstalled before the test ends.
    struct Refusing : platform::fs::FileSystem {
        std::unique_ptr<platform::fs::OutputFile> OpenForWrite(const std::string&,
                                                               OpenMode) override {
            return nullptr;
        }
        bool ListDirectory(const std::string&, std::vector<DirectoryEntry>*) override {
            return false;
        }
        bool RemoveFile(const std::string&) override { return false; }
        bool SetLastWriteTime(const std::string&, int64_t) override { return false; }
    } refusing;
    EXPECT_EQ(&platform::fs::CurrentFileSystem(), &RealFileSystem());
    platform::fs::SetFileSystem(&refusing);
    EXPECT_EQ(&platform::fs::CurrentFileSystem(), &refusing);
    // Also puts the real implementation back for the tests that run after this one.
    platform::fs::SetFileSystem(nullptr);
    EXPECT_EQ(&platform::fs::CurrentFileSystem(), &RealFileSystem());
}

}  // namespace
