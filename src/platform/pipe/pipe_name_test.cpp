/*
 * Checks how pipe names are normalised, how they map to socket file names and what state the pipe
 * folder is left in. The mapping tests compare file names with each other instead of with fixed
 * hashes, so they pin down which spellings must meet and which must stay apart. The path and
 * folder tests work on real files, links and modes, since the code under test asks the file
 * system.
 */
#include "platform/pipe/pipe_name.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/pipe/pipe_errors.h"
#include "support/machine_root_support.h"
#include "support/temp_dir.h"

namespace platform::pipe {
namespace {

TEST(PipeName, SeparatorsAndPrefixNormalise) {
    struct Case {
        const char* pipeName;
        uint32_t error;
        const char* name;
    } cases[] = {
        {"\\\\.\\pipe\\Agent.exe.pipe", kErrorSuccess, "Agent.exe.pipe"},
        {"//./pipe/tmp/x/Agent.exe.1120.pipe", kErrorSuccess, "tmp\\x\\Agent.exe.1120.pipe"},
        {"\\\\.\\PIPE\\\\a//\\b\\", kErrorSuccess, "a\\b\\"},
        {"\\\\.\\pipe/tmp/\xe4\xb8\xad.pipe", kErrorSuccess, "tmp\\\xe4\xb8\xad.pipe"},
        {"\\\\.\\pipe\\", kErrorInvalidName, nullptr},
        {"\\\\.\\pipes\\a", kErrorInvalidName, nullptr},
        {"Agent.exe.pipe", kErrorInvalidName, nullptr},
        {"\\\\.\\pipe\\a\nb", kErrorInvalidName, nullptr},
        {"\\\\.\\pipe\\a\xff", kErrorInvalidName, nullptr},
        {"\\\\.\\pipe\\\xc0\xaf", kErrorInvalidName, nullptr},  // overlong '/'
    };
    for (const Case& c : cases) {
        std::string name = "unchanged";
        EXPECT_EQ(NormalizePipeName(c.pipeName, &name), c.error) << c.pipeName;
        // Refused names have no expected text, so only their error is compared.
        if (c.name) {
            EXPECT_EQ(name, c.name) << c.pipeName;
        }
    }
    std::string name;
    // The prefix is 9 units, so 251 letters reach exactly 260 and one more goes over the limit.
    EXPECT_EQ(NormalizePipeName("\\\\.\\pipe\\" + std::string(251, 'a'), &name), kErrorSuccess);
    EXPECT_EQ(NormalizePipeName("\\\\.\\pipe\\" + std::string(252, 'a'), &name),
              kErrorFilenameExcedRange);
    // Built as a std::string because a C string would end at the NUL and hide it from the check.
    std::string nul = "\\\\.\\pipe\\a";
    nul += '\0';
    EXPECT_EQ(NormalizePipeName(nul, &name), kErrorInvalidName);
}

std::string FileOf(const std::string& pipeName) {
    std::string file;
    EXPECT_EQ(PipeFileName(pipeName, &file), kErrorSuccess) << pipeName;
    return file;
}

TEST(PipeName, OneNameOneFile) {
    std::string file = FileOf("\\\\.\\pipe\\tmp\\Agent.exe.pipe");
    EXPECT_EQ(file.size(), 16u + 5u);
    // The first character outside the lower-case hex digits is the dot at index 16, so all sixteen
    // before it are digits.
    EXPECT_EQ(file.find_first_not_of("0123456789abcdef"), 16u);
    EXPECT_EQ(file.substr(16), ".sock");
    // Spellings Windows takes as the same pipe.
    EXPECT_EQ(FileOf("//./pipe/tmp/Agent.exe.pipe"), file);
    // Differs in case and has a doubled separator; both are evened out before or during hashing.
    EXPECT_EQ(FileOf("\\\\.\\pipe\\TMP\\\\agent.EXE.pipe"), file);
    EXPECT_NE(FileOf("\\\\.\\pipe\\tmp\\Agent.exe.1120.pipe"), file);
    // The ".pipe" ending is part of the hashed name, so leaving it out names another pipe.
    EXPECT_NE(FileOf("\\\\.\\pipe\\tmp\\Agent.exe"), file);
}

TEST(PipeName, AnExistingProgramIsNamedByItsRealPath) {
    zvtest::TempDir dir;
    // The program must exist as a regular file, or its name would be hashed without resolving the
    // link.
    zvtest::WriteFile(dir / "real/Agent.exe", "");
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    std::string real = (dir / "real/Agent.exe").string();
    std::string viaLink = (dir / "link/Agent.exe").string();
    // The second ending adds a port, which is set aside while the path is resolved and put back
    // afterwards.
    for (std::string suffix : {".pipe", ".1120.pipe"}) {
        // Both paths begin with '/', which serves as the separator after "pipe".
        EXPECT_EQ(FileOf("\\\\.\\pipe" + viaLink + suffix), FileOf("\\\\.\\pipe" + real + suffix));
        EXPECT_EQ(FileOf("\\\\.\\pipe" + real + suffix),
                  FileOf("\\\\.\\pipe\\" + std::string(real.substr(1)) + suffix));
    }
    // ".x" is not a number, so it stays in the path; no file has that name and the two spellings
    // remain different.
    EXPECT_NE(FileOf("\\\\.\\pipe" + viaLink + ".x.pipe"), FileOf("\\\\.\\pipe" + real + ".x.pipe"));
}

TEST(PipeName, FolderIsPrivateToTheUser) {
    zvtest::ScopedMachineRoot root;
    std::string folder;
    ASSERT_EQ(PipeFolder(&folder), kErrorSuccess);
    EXPECT_EQ(folder, (root.path() / "pipes").string());
    struct stat status;
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    // Rights given away are taken back.
    ::chmod(folder.c_str(), 0777);
    // A second call finds the folder already there and must narrow its rights instead of failing.
    ASSERT_EQ(PipeFolder(&folder), kErrorSuccess);
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    // A link in its place is not followed.
    zvtest::TempDir elsewhere;
    std::filesystem::remove(folder);
    std::filesystem::create_directory_symlink(elsewhere.path(), folder);
    // Creating the folder fails because the link exists, and opening it without following links
    // then refuses it.
    EXPECT_EQ(PipeFolder(&folder), kErrorAccessDenied);
}

}  // namespace
}  // namespace platform::pipe
