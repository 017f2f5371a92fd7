/*
 * Runs the file functions on real entries in a temporary folder and looks at the result from
 * outside, through the mode and the content on disk. The refusal tests also check that the entry
 * was left alone, not just that the call failed. The program test changes one permission at a time
 * and restores it before the next step, so each refusal has a single cause; keep that order when
 * adding cases.
 */
#include "platform/crash/private_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace platform::crash {
namespace {

namespace fs = std::filesystem;

// lstat gives the mode of a link itself. The mask drops the file type but keeps the sticky and
// set-id bits, so an unexpected one shows up.
mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(CreatePrivateFile, MakesOrEmptiesAFileOnlyTheOwnerReads) {
    zvtest::TempDir dir;
    // With no umask, the 0600 below must come from the function itself. The umask belongs to the
    // whole process, so it is put back at once.
    mode_t old = ::umask(0);
    int fd = CreatePrivateFile((dir / "new.txt").c_str());
    ::umask(old);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(WriteAll(fd, "abc", 3));
    CloseFile(fd);
    EXPECT_EQ(ModeOf(dir / "new.txt"), 0600u);

    zvtest::WriteFile(dir / "old.txt", "previous content");
    ::chmod((dir / "old.txt").c_str(), 0644);
    // An existing file is reused: its mode is tightened and its content emptied.
    fd = CreatePrivateFile((dir / "old.txt").c_str());
    ASSERT_GE(fd, 0);
    CloseFile(fd);
    EXPECT_EQ(ModeOf(dir / "old.txt"), 0600u);
    EXPECT_EQ(zvtest::ReadFile(dir / "old.txt"), "");
}

TEST(CreatePrivateFile, RefusesLinksAndOtherKindsWithoutTouchingThem) {
    zvtest::TempDir dir;
    zvtest::WriteFile(dir / "victim", "keep me");
    ::chmod((dir / "victim").c_str(), 0644);
    fs::create_symlink(dir / "victim", dir / "symlink");
    // From here on the victim has two names, so its link count is 2 and the hard link is refused
    // for that, although it is a plain file of this user.
    fs::create_hard_link(dir / "victim", dir / "hardlink");
    ::mkfifo((dir / "fifo").c_str(), 0600);
    fs::create_directory(dir / "folder");
    // A plain open for writing would block on a fifo without a reader, so this also shows that the
    // call returns.
    for (const char* name : {"symlink", "hardlink", "fifo", "folder"}) {
        EXPECT_LT(CreatePrivateFile((dir / name).c_str()), 0) << name;
    }
    // The refusal has to come before the file is emptied and before its mode is changed.
    EXPECT_EQ(zvtest::ReadFile(dir / "victim"), "keep me");
    EXPECT_EQ(ModeOf(dir / "victim"), 0644u);
}

TEST(MakePrivateFolder, CreatesOrTightensOnlyARealFolderOfOurs) {
    zvtest::TempDir dir;
    EXPECT_EQ(MakePrivateFolder((dir / "Errors").c_str()), 0);
    EXPECT_EQ(ModeOf(dir / "Errors"), 0700u);

    fs::create_directory(dir / "loose");
    ::chmod((dir / "loose").c_str(), 0777);
    EXPECT_EQ(MakePrivateFolder((dir / "loose").c_str()), 0);
    EXPECT_EQ(ModeOf(dir / "loose"), 0700u);

    fs::create_directory(dir / "elsewhere");
    ::chmod((dir / "elsewhere").c_str(), 0755);
    fs::create_directory_symlink(dir / "elsewhere", dir / "link");
    EXPECT_EQ(MakePrivateFolder((dir / "link").c_str()), EEXIST);
    // The folder behind the link must not be tightened through it.
    EXPECT_EQ(ModeOf(dir / "elsewhere"), 0755u);

    zvtest::WriteFile(dir / "file", "x");
    EXPECT_EQ(MakePrivateFolder((dir / "file").c_str()), EEXIST);
    // Just the last folder is made; a missing parent is reported with mkdir's own error.
    EXPECT_EQ(MakePrivateFolder((dir / "missing" / "deeper").c_str()), ENOENT);
}

TEST(WriteAllVector, WritesThePiecesInOrder) {
    zvtest::TempDir dir;
    int fd = CreatePrivateFile((dir / "out").c_str());
    ASSERT_GE(fd, 0);
    // 8 + 5 + 0 bytes: the empty piece must neither fail nor add anything.
    WritePiece pieces[] = {{"<key:>\r\n", 8}, {"value", 5}, {"", 0}};
    EXPECT_TRUE(WriteAllVector(fd, pieces));
    CloseFile(fd);
    EXPECT_EQ(zvtest::ReadFile(dir / "out"), "<key:>\r\nvalue");
}

TEST(IsTrustedProgram, OnlyFilesNobodyElseCanReplace) {
    zvtest::TempDir dir;
    fs::create_directories(dir / "safe");
    ::chmod((dir / "safe").c_str(), 0755);
    zvtest::WriteFile(dir / "safe" / "ZelvarnError.exe", "#!/bin/sh\n");
    ::chmod((dir / "safe" / "ZelvarnError.exe").c_str(), 0755);
    // This holds only if the folders above the temporary one pass too, as a sticky /tmp owned by
    // root does.
    EXPECT_TRUE(IsTrustedProgram((dir / "safe" / "ZelvarnError.exe").c_str()));

    ::chmod((dir / "safe" / "ZelvarnError.exe").c_str(), 0775);
    // 0775 lets the group write and 0757 lets others write; either one is enough for a refusal.
    EXPECT_FALSE(IsTrustedProgram((dir / "safe" / "ZelvarnError.exe").c_str()));
    ::chmod((dir / "safe" / "ZelvarnError.exe").c_str(), 0757);
    EXPECT_FALSE(IsTrustedProgram((dir / "safe" / "ZelvarnError.exe").c_str()));
    ::chmod((dir / "safe" / "ZelvarnError.exe").c_str(), 0755);

    ::chmod((dir / "safe").c_str(), 0775);
    EXPECT_FALSE(IsTrustedProgram((dir / "safe" / "ZelvarnError.exe").c_str()));
    // Sticky does not help the program's own folder.
    ::chmod((dir / "safe").c_str(), 01777);
    EXPECT_FALSE(IsTrustedProgram((dir / "safe" / "ZelvarnError.exe").c_str()));
    ::chmod((dir / "safe").c_str(), 0755);

    // A folder further up that anyone can write to lets them swap the whole branch.
    ::chmod(dir.path().c_str(), 0777);
    EXPECT_FALSE(IsTrustedProgram((dir / "safe" / "ZelvarnError.exe").c_str()));
    ::chmod(dir.path().c_str(), 01777);
    // The same folder is accepted once it is sticky, because it is above the program's own.
    EXPECT_TRUE(IsTrustedProgram((dir / "safe" / "ZelvarnError.exe").c_str()));
    ::chmod(dir.path().c_str(), 0700);

    // The target was accepted just before, so the link alone causes the refusal.
    fs::create_symlink(dir / "safe" / "ZelvarnError.exe", dir / "safe" / "link.exe");
    EXPECT_FALSE(IsTrustedProgram((dir / "safe" / "link.exe").c_str()));
    EXPECT_FALSE(IsTrustedProgram((dir / "safe" / "missing.exe").c_str()));
    // A folder is not a plain file, whatever its owner and mode.
    EXPECT_FALSE(IsTrustedProgram((dir / "safe").c_str()));
    EXPECT_FALSE(IsTrustedProgram(""));
    EXPECT_FALSE(IsTrustedProgram(nullptr));
}

}  // namespace
}  // namespace platform::crash
