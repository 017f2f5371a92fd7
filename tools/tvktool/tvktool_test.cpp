/*
 * Runs the whole tool inside the test process through tvktool::Run, with string streams in place
 * of the terminal, and checks the exit status, both outputs and what is left on disk. Sound
 * archives mostly come from the tool's own create command. Archives with odd names, lacking
 * listfile entries or wrong digests come from TvkBuilder or from patching bytes in a finished
 * archive. Tests that change state of the whole process, such as the current folder, the library's
 * base folder or the umask, put it back before they end.
 */
#include "tvktool.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/startup/startup.h"
#include "support/file_fake.h"
#include "support/planted_file_support.h"
#include "support/temp_dir.h"
#include "support/test_data_support.h"
#include "support/tvk_builder_support.h"
#include "trovik/archive_format.h"
#include "trovik/qfile.h"
#include "trovik/trovik_globals.h"

namespace {

namespace fs = std::filesystem;
using namespace Zelvarn::Trovik;

struct Result {
    int status;
    std::string out;
    std::string err;
};

Result RunTool(std::vector<std::string> args) {
    // The program name has to go in before the pointers below are taken, because inserting may
    // move the strings they point into.
    args.insert(args.begin(), "tvktool");
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    std::ostringstream out, err;
    const int status = tvktool::Run(static_cast<int>(argv.size()), argv.data(), out, err);
    return {status, out.str(), err.str()};
}

bool SameTrees(const fs::path& a, const fs::path& b) {
    // Relies on the system's diff, which exits with 0 only when both trees hold the same names and
    // bytes. The paths stand in single quotes, so they may contain spaces but no single quote.
    const std::string command = "diff -r '" + a.string() + "' '" + b.string() + "' >/dev/null";
    return std::system(command.c_str()) == 0;
}

// Text, binary, empty and larger files, nested up to three folders deep.
void MakeTree(const fs::path& root, int files, uint32_t seed) {
    // The standard fixes the sequence of mt19937 for a given seed, so the tree has the same names
    // and bytes on every run.
    std::mt19937 random(seed);
    const char* words[] = {"archive ", "sector ", "member ", "table ", "\r\n", "data "};
    for (int i = 0; i < files; ++i) {
        // The index alone decides where a file lies. File 6 gets 6 % 4 = 2 folders, numbered (1 +
        // 0) % 9 and (1 + 1) % 9, which makes "folder 1/folder 2/file6.bin".
        fs::path path = root;
        for (int depth = 0; depth < i % 4; ++depth)
            path /= "folder " + std::to_string((i / 4 + depth) % 9);
        path /= "file" + std::to_string(i) + (i % 2 ? ".txt" : ".bin");
        std::string data;
        // The five kinds put different demands on the codecs: repeated words, random bytes that
        // hardly shrink, nothing at all, long runs of zeros with a byte set every 97, and one
        // letter repeated.
        switch (i % 5) {
            case 0:
                for (int w = 0; w < 200 + i % 300; ++w) data += words[random() % 6];
                break;
            case 1:
                data.resize(random() % 9000);
                for (char& c : data) c = static_cast<char>(random());
                break;
            case 2:
                break;
            case 3:
                data.assign(20000 + random() % 20000, '\0');
                for (size_t at = 0; at < data.size(); at += 97) data[at] = static_cast<char>(i);
                break;
            default:
                data = std::string(1 + random() % 700, static_cast<char>('a' + i % 26));
        }
        zvtest::WriteFile(path, data);
    }
}

class Tvktool : public ::testing::Test {
  protected:
    // The library's startup runs before the body of each test, so that a test can be run alone.
    void SetUp() override { Zelvarn::Startup::Run(); }
    std::string Path(const std::string& name) const { return (temp_ / name).string(); }

    zvtest::TempDir temp_;
};

// The broad pass: 2000 files cover each mix of content kind and folder depth many times over,
// since the two repeat every 5 and every 4 files and so meet again every 20.
TEST_F(Tvktool, FolderOfTwoThousandFilesRoundTrips) {
    MakeTree(temp_ / "in", 2000, 1);
    const Result created = RunTool({"create", Path("a.tvk"), Path("in")});
    ASSERT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(created.out, "2000 files packed into " + Path("a.tvk") + "\n");
    const Result extracted = RunTool({"extract", Path("a.tvk"), Path("out")});
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    // Compares against the source tree rather than the tool's own report, which would not show
    // bytes that came back wrong.
    EXPECT_TRUE(SameTrees(temp_ / "in", temp_ / "out"));
    const Result verified = RunTool({"verify", Path("a.tvk")});
    EXPECT_EQ(verified.status, 0) << verified.err;
    // verify counts two members more than create reported, so it also checks members that did not
    // come from the folder.
    EXPECT_EQ(verified.out, "2002 members checked, 0 failed\n");
}

// Takes the same small tree through different format versions, sector sizes, codecs and storage
// modes, and expects each archive to verify and to give back the same tree.
TEST_F(Tvktool, ArchiveAndMemberOptionsRoundTrip) {
    MakeTree(temp_ / "in", 40, 2);
    // Both spellings of an option's value occur, "--name value" and "--name=value". The rows with
    // MD5 chunks name no format version, since chunks need version 3. Two rows give several
    // codecs, separated by commas, and '+' joins codecs that are applied together.
    const std::vector<std::vector<std::string>> options = {
        {"--format-version", "0"},
        {"--format-version", "1", "--store"},
        {"--md5-chunk", "4096", "--codec", "bzip2,zlib"},
        {"--md5-chunk=1000", "--single-unit", "--codec=lzma"},
        {"--sector-size", "512", "--codec", "zero-run,zero-run+zlib,zero-run+bzip2"},
        {"--sector-size", "65536", "--compress-tables"},
    };
    for (size_t i = 0; i < options.size(); ++i) {
        // The row number goes into the file names because create refuses an archive that exists
        // already.
        const std::string archive = Path("o" + std::to_string(i) + ".tvk");
        std::vector<std::string> args = {"create", archive, Path("in")};
        args.insert(args.end(), options[i].begin(), options[i].end());
        const Result created = RunTool(args);
        ASSERT_EQ(created.status, 0) << i << created.err;
        const Result verified = RunTool({"verify", archive});
        EXPECT_EQ(verified.status, 0) << i << verified.err;
        const std::string out = Path("x" + std::to_string(i));
        ASSERT_EQ(RunTool({"extract", archive, out}).status, 0) << i;
        EXPECT_TRUE(SameTrees(temp_ / "in", out)) << i;
    }
}

// Damages one byte in the middle of a member's stored data and expects verify to blame that member
// alone, once for plain storage and once for compressed.
TEST_F(Tvktool, VerifyFindsAFlippedByte) {
    zvtest::WriteFile(temp_ / "in" / "plain.bin", std::string(30000, 'p') + "tail");
    zvtest::WriteFile(temp_ / "in" / "other.txt", "untouched");
    for (const char* mode : {"--store", "--codec=zlib"}) {
        // Adding 2 skips the dashes, so the archives are called store.tvk and codec=zlib.tvk.
        const std::string archive = Path(std::string(mode + 2) + ".tvk");
        ASSERT_EQ(RunTool({"create", archive, Path("in"), mode}).status, 0);
        ASSERT_EQ(RunTool({"verify", archive}).status, 0);
        // The library itself is asked where the member lies, so the test does not depend on the
        // layout create chose. The block ends with the archive closed, before the file is opened
        // for patching.
        uint64_t position = 0;
        {
            ArchiveHandle handle = 0;
            ASSERT_TRUE(QFileOpenArchive(archive.c_str(), 0, 0, &handle));
            HQFILERecord* file = nullptr;
            ASSERT_EQ(QFileOpenFile(handle, "plain.bin", 0, &file), 1);
            // Half the stored size lands well inside the data. In the stored case that is byte
            // 15002 of 30004, one of the 'p' bytes.
            position = QFileGetArchiveOffset(file) + QFileGetCompressedSize(file) / 2;
            QFileCloseFile(file);
            QFileCloseArchive(handle);
        }
        std::fstream bytes(archive, std::ios::in | std::ios::out | std::ios::binary);
        bytes.seekg(static_cast<std::streamoff>(position));
        const char old = static_cast<char>(bytes.get());
        // The read moved the position on by one, so it is set back; a file stream also needs a
        // seek between reading and writing.
        bytes.seekp(static_cast<std::streamoff>(position));
        // An exclusive or with a value that is not zero changes the byte whatever it was: 'p'
        // (0x70) becomes 'P' (0x50).
        bytes.put(static_cast<char>(old ^ 0x20));
        // Closing flushes the changed byte to disk before verify opens the file.
        bytes.close();
        const Result verified = RunTool({"verify", archive});
        EXPECT_EQ(verified.status, 1) << mode;
        EXPECT_NE(verified.err.find("FAILED plain.bin"), std::string::npos) << verified.err;
        // The neighbour is intact and must not be named, which shows that the damage is pinned to
        // one member.
        EXPECT_EQ(verified.err.find("other.txt"), std::string::npos) << verified.err;
    }
}

// Follows one archive through several changes, each command building on what the one before it
// left, so the steps cannot be reordered.
TEST_F(Tvktool, AddListAndDelete) {
    zvtest::WriteFile(temp_ / "in" / "a.txt", "first");
    zvtest::WriteFile(temp_ / "extra.txt", "added");
    zvtest::WriteFile(temp_ / "more" / "deep" / "b.txt", "folder");
    const std::string archive = Path("a.tvk");
    ASSERT_EQ(RunTool({"create", archive, Path("in")}).status, 0);
    // A file given by itself is stored under its last path part, while files from a folder keep
    // their path below it: more/deep/b.txt becomes "deep\b.txt", without "more".
    EXPECT_EQ(RunTool({"add", archive, Path("extra.txt"), Path("more")}).status, 0);
    EXPECT_EQ(RunTool({"add", archive, Path("extra.txt"), "--as", "Renamed\\x.txt"}).status, 0);
    // The name is taken by now and --replace is not given, so this must fail and leave the member
    // alone.
    const Result twice = RunTool({"add", archive, Path("extra.txt")});
    EXPECT_EQ(twice.status, 1);
    EXPECT_NE(twice.err.find("cannot add"), std::string::npos) << twice.err;
    // The new text differs from the old in content and length, which lets the size in the long
    // listing and the extracted bytes show that the replacement took place.
    zvtest::WriteFile(temp_ / "extra.txt", "replaced");
    EXPECT_EQ(RunTool({"add", archive, Path("extra.txt"), "--replace", "--store"}).status, 0);

    Result listed = RunTool({"list", archive});
    // The listing is ordered without regard to case. Plain byte order would put "Renamed" first,
    // as 'R' (0x52) comes before 'a' (0x61).
    EXPECT_EQ(listed.out, "a.txt\ndeep\\b.txt\nextra.txt\nRenamed\\x.txt\n");
    listed = RunTool({"list", archive, "--long"});
    // "replaced" has 8 bytes, and without compression the stored size is 8 as well. Each size is
    // padded to 12 columns and the kind to 7, which gives the runs of spaces.
    EXPECT_NE(listed.out.find("           8            8 stored  extra.txt"), std::string::npos)
        << listed.out;

    // The member was added as a.txt; member names ignore case, so the upper-case spelling finds it
    // too.
    EXPECT_EQ(RunTool({"delete", archive, "A.TXT"}).status, 0);
    const Result missing = RunTool({"delete", archive, "nothing.txt"});
    EXPECT_EQ(missing.status, 1);
    // The failed deletion before this must not have cost any other member.
    EXPECT_EQ(RunTool({"list", archive}).out, "deep\\b.txt\nextra.txt\nRenamed\\x.txt\n");
    ASSERT_EQ(RunTool({"extract", archive, Path("out"), "extra.txt"}).status, 0);
    EXPECT_EQ(zvtest::ReadFile(temp_ / "out" / "extra.txt"), "replaced");
    EXPECT_EQ(RunTool({"verify", archive}).status, 0);
}

// Names that would leave the target folder are refused, and a symbolic link inside it is
// never followed.
TEST_F(Tvktool, ExtractStaysInsideTheTarget) {
    // Built by hand because the tool checks names before it stores them and could not be made to
    // write these. The third name starts inside the target and then climbs out of it, so a check
    // of the first part alone would let it through.
    zvtest::TvkBuilder builder;
    for (const char* name : {"..\\escape.txt", "\\rooted.txt", "ok\\..\\..\\up.txt",
                             "fine\\inner.txt", "link\\through.txt"})
        builder.AddPlain(name, "bytes");
    zvtest::WriteFile(temp_ / "bad.tvk", builder.Build());
    fs::create_directories(temp_ / "target");
    fs::create_directories(temp_ / "outside");
    // The link leads to a real folder that can be written to. Following it would succeed without
    // any error, and only the emptiness check below would show it.
    fs::create_symlink(temp_ / "outside", temp_ / "target" / "link");

    const Result result = RunTool({"extract", Path("bad.tvk"), Path("target")});
    EXPECT_EQ(result.status, 1);
    // The well-behaved member still arrives: refused names make the command fail but do not stop
    // it.
    EXPECT_EQ(zvtest::ReadFile(temp_ / "target" / "fine" / "inner.txt"), "bytes");
    EXPECT_TRUE(fs::is_empty(temp_ / "outside"));
    EXPECT_FALSE(fs::exists(temp_ / "escape.txt"));
    EXPECT_FALSE(fs::exists(temp_ / "up.txt"));
    EXPECT_FALSE(fs::exists("/rooted.txt"));
    // Each refused member is named in its own message, so none of them is dropped silently.
    for (const char* name :
         {"..\\escape.txt", "\\rooted.txt", "ok\\..\\..\\up.txt", "link\\through.txt"})
        EXPECT_NE(result.err.find(std::string("cannot extract '") + name), std::string::npos)
            << name << "\n"
            << result.err;
}

// A member replaces what lies at its target only once it is complete, and never writes
// through a link, FIFO or second name planted there.
TEST_F(Tvktool, ExtractReplacesTargetsOnlyWithCompleteMembers) {
    // 3 MiB stays below the limit for members that are read whole. Four random letters carry 2
    // bits each, so zlib shortens the data but leaves plenty of it to damage.
    std::string big(3 << 20, '\0');
    std::mt19937 random(7);
    for (char& c : big) c = static_cast<char>('a' + random() % 4);
    zvtest::WriteFile(temp_ / "in" / "big.bin", big);
    zvtest::WriteFile(temp_ / "in" / "small.txt", "new");
    const std::string archive = Path("a.tvk");
    ASSERT_EQ(RunTool({"create", archive, Path("in"), "--codec=zlib"}).status, 0);
    const std::string damaged = Path("damaged.tvk");
    fs::copy_file(archive, damaged);
    {
        ArchiveHandle handle = 0;
        ASSERT_TRUE(QFileOpenArchive(damaged.c_str(), 0, 0, &handle));
        HQFILERecord* file = nullptr;
        ASSERT_EQ(QFileOpenFile(handle, "big.bin", 0, &file), 1);
        // 40 bytes before the end of the stored data puts the damage near the member's end, so
        // most of it is good when the error is met.
        const uint64_t position = QFileGetArchiveOffset(file) + QFileGetCompressedSize(file) - 40;
        QFileCloseFile(file);
        QFileCloseArchive(handle);
        std::fstream bytes(damaged, std::ios::in | std::ios::out | std::ios::binary);
        bytes.seekp(static_cast<std::streamoff>(position));
        // The length is given explicitly because the bytes include zeros, at which a C string
        // would end.
        bytes.write("\xff\x00\xff\x00\xff\x00\xff\x00", 8);
    }

    using zvtest::Planted;
    // One row for each combination of what lies at the target beforehand and whether the member
    // can be read. The damaged archive differs from the good one only in the eight bytes
    // overwritten above.
    struct Case {
        const char* what;
        Planted planted;
        const char* archive;
        const char* member;
        int status;
        std::string expected;  // what the target holds afterwards
    } cases[] = {
        {"new file", Planted::kNothing, "a.tvk", "small.txt", 0, "new"},
        {"old file", Planted::kFile, "a.tvk", "small.txt", 0, "new"},
        {"link", Planted::kLink, "a.tvk", "small.txt", 0, "new"},
        {"hard link", Planted::kHardLink, "a.tvk", "small.txt", 0, "new"},
        {"fifo", Planted::kFifo, "a.tvk", "small.txt", 0, "new"},
        {"damaged over old file", Planted::kFile, "damaged.tvk", "big.bin", 1, "old"},
        {"damaged, nothing there", Planted::kNothing, "damaged.tvk", "big.bin", 1, ""},
        {"whole big member", Planted::kFile, "a.tvk", "big.bin", 0, big},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row has a folder to itself, so what one row plants or leaves behind cannot affect
        // the count of files in the next.
        const zvtest::TempDir dir;
        const fs::path target = dir / c.member;
        // This is the file that a planted link or second name leads to. If extraction wrote
        // through either of them, its content would change.
        zvtest::WriteFile(dir / "precious", "precious");
        zvtest::Plant(target, c.planted, dir / "precious");
        const Result result = RunTool({"extract", Path(c.archive), dir.str(), c.member});
        EXPECT_EQ(result.status, c.status) << result.err;
        // Compared inside EXPECT_TRUE with only the size printed, since a failed EXPECT_EQ would
        // print megabytes.
        EXPECT_TRUE(zvtest::ReadFile(target) == c.expected) << zvtest::ReadFile(target).size();
        EXPECT_EQ(zvtest::ReadFile(dir / "precious"), "precious");
        // symlink_status does not follow links, so a link or FIFO still standing at the target
        // would not count as a regular file.
        EXPECT_EQ(fs::is_regular_file(fs::symlink_status(target)), c.status == 0 || c.expected != "");
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        // The folder holds the precious file and the target, which makes two. It holds one when
        // nothing was planted and the extraction failed. A leftover temporary file would raise
        // either count.
        EXPECT_EQ(names.size(), c.planted == Planted::kNothing && c.status != 0 ? 1u : 2u)
            << "no temporary file is left behind";
    }
}

// What `add` is given to read is never waited on: a FIFO or device is refused at once.
TEST_F(Tvktool, AddRefusesWhatIsNotAFile) {
    zvtest::WriteFile(temp_ / "in" / "a.txt", "a");
    const std::string archive = Path("a.tvk");
    ASSERT_EQ(RunTool({"create", archive, Path("in")}).status, 0);
    // No process writes to this FIFO, so a plain blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    zvtest::WriteFile(temp_ / "real.txt", "real");
    // A link the user names is followed and its target's bytes are added, unlike a link met while
    // walking a folder, which is skipped.
    fs::create_symlink(temp_ / "real.txt", temp_ / "named-link");
    struct Case {
        std::string path;
        int status;
        const char* text;
    } cases[] = {
        {Path("fifo"), 1, "not a regular file"},
        {"/dev/zero", 1, "not a regular file"},
        {Path("named-link"), 0, ""},
    };
    for (const Case& c : cases) {
        const Result result = RunTool({"add", archive, c.path});
        EXPECT_EQ(result.status, c.status) << c.path << result.err;
        EXPECT_NE(result.err.find(c.text), std::string::npos) << c.path << result.err;
    }
}

// Separates the two failing statuses: 2 when the command line itself is wrong, 1 when it parses
// but the work fails. The rows with status 2 never touch the relative paths they name, because
// parsing comes before any file is opened.
TEST_F(Tvktool, CommandLineErrors) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* text;
    } cases[] = {
        {{}, 2, "no command given"},
        {{"pack", "a"}, 2, "unknown command 'pack'"},
        {{"list"}, 2, "wrong number of operands for 'list'"},
        {{"create", "a.tvk", "in", "--fast"}, 2, "unknown option '--fast'"},
        {{"create", "a.tvk", "in", "--sector-size", "1000"}, 2, "power of two"},
        {{"create", "a.tvk", "in", "--format-version", "2"}, 2, "must be 0, 1 or 3"},
        {{"create", "a.tvk", "in", "--codec", "zip"}, 2, "unknown codec 'zip'"},
        {{"create", "a.tvk", "in", "--format-version=1", "--md5-chunk=64"}, 2, "version 3"},
        {{"create", "a.tvk", "in", "--codec"}, 2, "needs a value"},
        {{"add", "a.tvk", "x", "y", "--as", "n"}, 2, "--as names the one file"},
        {{"list", "/nonexistent/a.tvk"}, 1, "cannot open archive '/nonexistent/a.tvk'"},
        {{"create", "/nonexistent/a.tvk", "/nonexistent"}, 1, "is not a folder"},
    };
    for (const Case& c : cases) {
        const Result result = RunTool(c.args);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_NE(result.err.find(c.text), std::string::npos) << c.text << "\n" << result.err;
    }
    // Help is a success and goes to the normal output, where a pager can read it.
    const Result help = RunTool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage:"), std::string::npos);
}

// A folder named where the archive goes is refused by every command, and left as it was.
TEST_F(Tvktool, AFolderIsNoArchive) {
    zvtest::WriteFile(temp_ / "folder" / "a.txt", "a");
    // A real file to add, so that the add command can fail only on account of the archive.
    zvtest::WriteFile(temp_ / "z.txt", "z");
    const std::vector<std::string> commands[] = {
        {"list", Path("folder")},
        {"verify", Path("folder")},
        {"extract", Path("folder"), Path("out")},
        {"add", Path("folder"), Path("z.txt")},
        {"delete", Path("folder"), "a.txt"},
    };
    for (const auto& args : commands) {
        const Result result = RunTool(args);
        EXPECT_EQ(result.status, 1) << args[0] << result.out;
        EXPECT_NE(result.err.find("cannot open archive '" + Path("folder") + "': it is a folder"),
                  std::string::npos)
            << args[0] << result.err;
        // A failed command must leave the folder and its content alone, so both are looked at
        // after every command.
        EXPECT_EQ(zvtest::ReadFile(temp_ / "folder" / "a.txt"), "a") << args[0];
        EXPECT_FALSE(fs::exists(temp_ / "folder" / "z.txt")) << args[0];
    }
}

// An archive inside the folder that is added to it is not packed into itself.
TEST_F(Tvktool, AddLeavesTheArchiveItselfOut) {
    zvtest::WriteFile(temp_ / "in" / "a.txt", "a");
    // This works with the archive inside its own source folder because create lists the folder
    // before the archive exists.
    ASSERT_EQ(RunTool({"create", Path("in/self.tvk"), Path("in")}).status, 0);
    zvtest::WriteFile(temp_ / "in" / "b.txt", "b");
    // a.txt is in the archive already, so --replace is needed for the command to succeed.
    const Result added = RunTool({"add", Path("in/self.tvk"), Path("in"), "--replace"});
    EXPECT_EQ(added.status, 0) << added.err;
    EXPECT_NE(added.err.find("skipping '" + Path("in") + "/self.tvk': it is the archive itself"),
              std::string::npos)
        << added.err;
    const Result listed = RunTool({"list", Path("in/self.tvk")});
    // The archive's own name is absent and the new file is present, so leaving one file out did
    // not stop the others.
    EXPECT_EQ(listed.out, "a.txt\nb.txt\n");
    EXPECT_EQ(RunTool({"verify", Path("in/self.tvk")}).status, 0);
}

// An existing file must survive. The refusal has to come before the step in which create removes
// its unfinished archive, or that step would delete the user's file.
TEST_F(Tvktool, CreateRefusesAnExistingArchive) {
    zvtest::WriteFile(temp_ / "in" / "a.txt", "a");
    zvtest::WriteFile(temp_ / "a.tvk", "keep me");
    const Result result = RunTool({"create", Path("a.tvk"), Path("in")});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(zvtest::ReadFile(temp_ / "a.tvk"), "keep me");
}

// Runs in a folder of its own and puts it back after.
class InFolder {
  public:
    // The old folder is read before the change, as the destructor needs it. The current folder
    // belongs to the whole process, so two of these must not be alive on different threads.
    explicit InFolder(const fs::path& folder) : previous_(fs::current_path()) {
        fs::current_path(folder);
    }
    ~InFolder() { fs::current_path(previous_); }

  private:
    fs::path previous_;
};

// Points the library's folder for relative names (the program's own, normally) elsewhere.
class BaseFolder {
  public:
    explicit BaseFolder(const std::string& folder) {
        char* base = GetTrovikSettings().baseFolder;
        // Copied into a string because the next line overwrites the buffer that base points to.
        previous_ = base;
        // The size is taken from the array in the settings; sizeof base would give the size of a
        // pointer and cut the path short.
        std::snprintf(base, sizeof GetTrovikSettings().baseFolder, "%s", folder.c_str());
    }
    ~BaseFolder() {
        std::snprintf(GetTrovikSettings().baseFolder, sizeof GetTrovikSettings().baseFolder, "%s",
                      previous_.c_str());
    }

  private:
    std::string previous_;
};

// Relative paths as a person gives them: from the current folder, never from the program's
// folder, even when an archive of that name lies there.
TEST_F(Tvktool, RelativePathsAreTakenFromTheCurrentFolder) {
    zvtest::TempDir beside;
    // The decoy carries the same file name as the archive used below but another member, so the
    // listing tells which of the two was opened.
    zvtest::WriteFile(beside / "a.tvk", zvtest::TvkBuilder().AddPlain("decoy.txt", "x").Build());
    const std::string decoy = zvtest::ReadFile(beside / "a.tvk");
    BaseFolder base(beside.str());
    zvtest::WriteFile(temp_ / "work" / "src" / "file.txt", "mine");
    zvtest::WriteFile(temp_ / "work" / "extra.txt", "more");
    // Declared after the other objects and therefore undone first, so the current folder is
    // restored before the temporary folders are removed.
    InFolder here(temp_ / "work");

    const Result created = RunTool({"create", "a.tvk", "src"});
    ASSERT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(created.out, "1 files packed into a.tvk\n");
    EXPECT_EQ(RunTool({"list", "a.tvk"}).out, "file.txt\n");
    const Result added = RunTool({"add", "a.tvk", "extra.txt"});
    EXPECT_EQ(added.status, 0) << added.err;
    // A second spelling of the same relative path has to reach the same file.
    EXPECT_EQ(RunTool({"list", "./a.tvk"}).out, "extra.txt\nfile.txt\n");
    const Result extracted = RunTool({"extract", "a.tvk", "out"});
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(zvtest::ReadFile(temp_ / "work" / "out" / "file.txt"), "mine");
    EXPECT_EQ(RunTool({"verify", "a.tvk"}).status, 0);
    EXPECT_EQ(RunTool({"delete", "a.tvk", "extra.txt"}).status, 0);
    EXPECT_EQ(RunTool({"list", "a.tvk"}).out, "file.txt\n");
    // The add and delete commands write to the archive, so the decoy's bytes are compared as well:
    // a change made to the wrong file would show here.
    EXPECT_EQ(zvtest::ReadFile(beside / "a.tvk"), decoy);
}

// Real trees hold names that differ only in case; the first in name order is kept and each
// other is named, for create and for add alike.
TEST_F(Tvktool, NamesDifferingOnlyInCaseKeepTheFirst) {
    // Needs a file system that tells upper from lower case, since two folders here differ only in
    // that.
    zvtest::WriteFile(temp_ / "in" / "Include" / "a.h", "upper");
    zvtest::WriteFile(temp_ / "in" / "include" / "a.h", "lower");
    zvtest::WriteFile(temp_ / "in" / "include" / "b.h", "only");
    const std::string archive = Path("a.tvk");
    const Result created = RunTool({"create", archive, Path("in")});
    ASSERT_EQ(created.status, 0) << created.err;
    // The whole error output is compared, so exactly one file is reported. "Include\a.h" is kept
    // because 'I' (0x49) sorts before 'i' (0x69).
    EXPECT_EQ(created.err, "tvktool: skipping '" + (temp_ / "in" / "include" / "a.h").string() +
                               "': its name 'include\\a.h' differs only in case from "
                               "'Include\\a.h', which is kept\n");
    EXPECT_EQ(created.out, "2 files packed into " + archive + "\n");
    // "include\b.h" stays although its folder clashes with "Include": whole names are compared,
    // not single folders.
    EXPECT_EQ(RunTool({"list", archive}).out, "Include\\a.h\ninclude\\b.h\n");
    ASSERT_EQ(RunTool({"extract", archive, Path("out")}).status, 0);
    EXPECT_EQ(zvtest::ReadFile(temp_ / "out" / "Include" / "a.h"), "upper");
    EXPECT_EQ(RunTool({"verify", archive}).status, 0);

    // The same rule through add, this time with the clash in both name and extension. 'X' (0x58)
    // sorts before 'x' (0x78), so X.txt is the one kept.
    zvtest::WriteFile(temp_ / "more" / "X.txt", "1");
    zvtest::WriteFile(temp_ / "more" / "x.TXT", "2");
    const Result added = RunTool({"add", archive, Path("more")});
    EXPECT_EQ(added.status, 0) << added.err;
    EXPECT_NE(added.err.find("its name 'x.TXT' differs only in case from 'X.txt'"),
              std::string::npos)
        << added.err;
    // The count is taken after the clash is resolved: two files were found and one was added.
    EXPECT_EQ(added.out, "1 files added to " + archive + "\n");
}

// FIFOs and sockets are named as skipped, like links; none of them is waited on.
TEST_F(Tvktool, CreateNamesTheSpecialFilesItSkips) {
    zvtest::WriteFile(temp_ / "in" / "plain.txt", "p");
    ASSERT_EQ(::mkfifo((temp_ / "in" / "pipe").c_str(), 0600), 0);
    const std::string socketPath = (temp_ / "in" / "sock").string();
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A socket address has room for a short path only. The check stops the test with a clear
    // reason where a long temporary folder would otherwise give a cut-off path.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    // Binding is what creates the socket file in the folder; nothing needs to listen on it.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    fs::create_symlink(temp_ / "in" / "plain.txt", temp_ / "in" / "link");

    const Result created = RunTool({"create", Path("a.tvk"), Path("in")});
    ::close(sock);
    // Skipped files do not make create fail; they are reported on the error stream and are missing
    // from the count.
    ASSERT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(created.out, "1 files packed into " + Path("a.tvk") + "\n");
    for (const std::string& line : {"tvktool: skipping FIFO '" + Path("in/pipe") + "'\n",
                                    "tvktool: skipping socket '" + Path("in/sock") + "'\n",
                                    "tvktool: skipping symbolic link '" + Path("in/link") + "'\n"})
        EXPECT_NE(created.err.find(line), std::string::npos) << line << created.err;
}

// The archive of a setup program stands behind its executable bytes.
TEST_F(Tvktool, ReadingFindsAnArchiveBehindCarrierBytes) {
    zvtest::TvkOptions options;
    // 2 + 4094 = 4096 bytes, which is eight steps of 512, so the header lands where the search
    // looks for one.
    options.prefix = "MZ" + std::string(4094, '\x90');  // headers sit on 512-byte steps
    zvtest::WriteFile(temp_ / "setup.exe",
                      zvtest::TvkBuilder(options).AddPlain("inside.txt", "carried").Build());
    const Result listed = RunTool({"list", Path("setup.exe")});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "inside.txt\n");
    EXPECT_EQ(RunTool({"verify", Path("setup.exe")}).status, 0);
    ASSERT_EQ(RunTool({"extract", Path("setup.exe"), Path("out")}).status, 0);
    EXPECT_EQ(zvtest::ReadFile(temp_ / "out" / "inside.txt"), "carried");
}

// Members the listfile cannot name leave the rest listable and checkable; they are counted.
TEST_F(Tvktool, EntriesWithoutANameAreCountedNotFatal) {
    // Each row gives an archive one member that cannot be named from the listfile, for a different
    // reason. A line break inside a name splits it into two lines, and neither half is the name of
    // a member.
    struct Case {
        const char* what;
        std::string name;
        bool listed;
        bool listFile;
    } cases[] = {
        {"unlisted", "hidden.txt", false, true},
        {"line break", "two\nlines.txt", true, true},
        {"carriage return", "two\rlines.txt", true, true},
        {"too long", std::string(300, 'n'), true, true},
        {"no listfile", "plain.txt", true, false},
    };
    for (const Case& c : cases) {
        // Every archive also holds named.txt, which shows that the odd entry does not spoil the
        // others.
        zvtest::TvkOptions options;
        options.listFile = c.listFile;
        zvtest::TvkBuilder builder(options);
        builder.AddPlain("named.txt", "named");
        zvtest::TvkMember odd;
        odd.name = c.name;
        odd.data = "odd";
        odd.listed = c.listed;
        builder.Add(odd);
        const std::string archive = Path(std::string("u-") + c.what + ".tvk");
        zvtest::WriteFile(archive, builder.Build());
        // Without a listfile named.txt loses its name as well, so two entries are counted and the
        // plural form of the note is expected.
        const std::string expectedNames = c.listFile ? "named.txt\n" : "";
        const std::string note = c.listFile ? "1 entry has no name in the listfile"
                                            : "2 entries have no name in the listfile";

        const Result listed = RunTool({"list", archive});
        // list succeeds with a note, whereas verify and extract below return 1, because entries
        // they cannot name are entries they did not handle.
        EXPECT_EQ(listed.status, 0) << c.what << listed.err;
        EXPECT_EQ(listed.out, expectedNames) << c.what;
        EXPECT_EQ(listed.err, "tvktool: " + note + "\n") << c.what;
        const Result verified = RunTool({"verify", archive});
        EXPECT_EQ(verified.status, 1) << c.what;
        EXPECT_NE(verified.err.find(note + "; they cannot be checked"), std::string::npos)
            << c.what << verified.err;
        // An entry that cannot be checked is counted apart from one that was checked and found
        // bad.
        EXPECT_EQ(verified.err.find("FAILED"), std::string::npos) << c.what << verified.err;
        const Result extracted = RunTool({"extract", archive, Path(std::string("x-") + c.what)});
        EXPECT_EQ(extracted.status, 1) << c.what;
        EXPECT_NE(extracted.err.find(note + "; they were not extracted"), std::string::npos)
            << c.what << extracted.err;
    }
}

// Two names whose hash entries reach one block: the data read under one of them is not its own.
TEST_F(Tvktool, VerifyCatchesAnEntryPointingAtAnotherMembersBlock) {
    zvtest::TvkOptions options;
    // Digests are recorded so that verify has something to compare the data with.
    options.attributes = kAttributeCrc32 | kAttributeMd5;
    zvtest::TvkLayout layout;
    std::string bytes =
        zvtest::TvkBuilder(options).AddPlain("a.txt", "first").AddPlain("b.txt", "second").Build(
            &layout);
    // The comma expression writes the file first and then yields its path. Verifying the untouched
    // archive shows that the later failure comes from the moved entry alone.
    ASSERT_EQ(RunTool({"verify", (zvtest::WriteFile(temp_ / "good.tvk", bytes), Path("good.tvk"))})
                  .status,
              0);
    const uint64_t table = layout.base + layout.hashTablePosition;
    std::vector<ArchiveHashEntry> entries(layout.hashTableCount);
    std::memcpy(entries.data(), bytes.data() + table, entries.size() * sizeof(ArchiveHashEntry));
    // The hash table is stored scrambled, so it has to be unscrambled before an entry can be
    // recognised, and scrambled again with the same key before it goes back.
    UnscrambleTableWords(entries.data(), entries.size() * sizeof(ArchiveHashEntry), kHashTableKey);
    bool moved = false;
    for (ArchiveHashEntry& e : entries) {
        // Both name hashes must match, as together they identify the entry in place of the name,
        // which the table does not hold.
        if (e.nameHashA == HashArchiveName("b.txt", kHashNameA) &&
            e.nameHashB == HashArchiveName("b.txt", kHashNameB)) {
            // Only the hash entry changes. The block and the data of a.txt stay whole and
            // consistent, so looking at the data alone would find nothing wrong.
            e.blockIndex = layout.members.at("a.txt").blockIndex;
            moved = true;
        }
    }
    // Stops the test if b.txt was not found, since the archive would then be unchanged and the
    // check below would fail for a misleading reason.
    ASSERT_TRUE(moved);
    ScrambleTableWords(entries.data(), entries.size() * sizeof(ArchiveHashEntry), kHashTableKey);
    std::memcpy(bytes.data() + table, entries.data(), entries.size() * sizeof(ArchiveHashEntry));
    zvtest::WriteFile(temp_ / "bad.tvk", bytes);
    const Result verified = RunTool({"verify", Path("bad.tvk")});
    EXPECT_EQ(verified.status, 1);
    EXPECT_NE(verified.err.find("FAILED b.txt: its entry points at the data of 'a.txt'"),
              std::string::npos)
        << verified.err;
}

// The library's own diagnostics ("Listfile references unknown file" for the special names an
// archive lacks) show only with --verbose, and then on the tool's error stream.
TEST_F(Tvktool, LibraryDiagnosticsOnlyWithVerbose) {
    zvtest::WriteFile(temp_ / "a.tvk", zvtest::TvkBuilder().AddPlain("a.txt", "a").Build());
    // Captures the real error stream of the process. A diagnostic that the library printed there,
    // rather than through the tool's stream, would be caught.
    testing::internal::CaptureStderr();
    const Result quiet = RunTool({"list", Path("a.tvk")});
    const Result verbose = RunTool({"list", Path("a.tvk"), "--verbose"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(quiet.err, "");
    EXPECT_NE(verbose.err.find("tvktool: Listfile references unknown file \"(signature)\"!\n"),
              std::string::npos)
        << verbose.err;
    // The diagnostics must not mix with the listing, which stays the same with --verbose.
    EXPECT_EQ(verbose.out, "a.txt\n");
}

// A member whose bytes differ from the CRC32 or MD5 the archive records fails, and its
// target keeps what it held; the other members are written.
TEST_F(Tvktool, ExtractChecksTheRecordedDigests) {
    // The rows vary which digests the archive records and whether the data is damaged. With both
    // recorded the message names the MD5; with none there is nothing to compare, so damaged data
    // is extracted with status 0.
    struct Case {
        const char* what;
        uint32_t attributes;
        bool damaged;
        int status;
        const char* reason;
    } cases[] = {
        {"both, intact", kAttributeCrc32 | kAttributeMd5, false, 0, nullptr},
        {"both, damaged", kAttributeCrc32 | kAttributeMd5, true, 1, "its MD5 differs"},
        {"CRC32 only", kAttributeCrc32, true, 1, "its CRC32 differs"},
        {"MD5 only", kAttributeMd5, true, 1, "its MD5 differs"},
        {"none recorded", 0, true, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zvtest::TvkOptions options;
        options.attributes = c.attributes;
        zvtest::TvkLayout layout;
        std::string bytes = zvtest::TvkBuilder(options)
                                .AddPlain("dir\\plain.txt", "recorded bytes")
                                .AddPlain("dir\\other.txt", "fine")
                                .Build(&layout);
        // Flips the lowest bit of the member's first byte, 'r' to 's'. The length stays the same,
        // so only a digest can reveal the change. Positions in the layout count from the archive's
        // base.
        if (c.damaged) bytes[layout.base + layout.members.at("dir\\plain.txt").dataPosition] ^= 1;
        const zvtest::TempDir dir;
        zvtest::WriteFile(dir / "a.tvk", bytes);
        // An older file at the target shows whether a failed member leaves what was there.
        zvtest::WriteFile(dir / "out" / "dir" / "plain.txt", "old");
        const Result result = RunTool({"extract", (dir / "a.tvk").string(), (dir / "out").string()});
        EXPECT_EQ(result.status, c.status) << result.err;
        // The other member is expected in every row, damaged or not: one bad member does not hold
        // up the rest.
        EXPECT_EQ(zvtest::ReadFile(dir / "out" / "dir" / "other.txt"), "fine");
        if (c.reason) {
            EXPECT_NE(result.err.find(std::string("cannot extract 'dir\\plain.txt': ") + c.reason),
                      std::string::npos)
                << result.err;
            EXPECT_EQ(zvtest::ReadFile(dir / "out" / "dir" / "plain.txt"), "old");
            EXPECT_EQ(RunTool({"verify", (dir / "a.tvk").string()}).status, 1);
        } else {
            // "recorded bytes" has 14 characters, while the old file had 3, so the size shows that
            // the target was replaced.
            EXPECT_EQ(zvtest::ReadFile(dir / "out" / "dir" / "plain.txt").size(), 14u);
        }
    }
}

// A save that fails keeps the write-cache backup and says so; an open that finds a backup it
// must not restore (not taken from this archive) leaves it and says so too.
TEST_F(Tvktool, KeptAndStrayBackupsAreNamed) {
    zvtest::WriteFile(temp_ / "in" / "a.txt", "first");
    zvtest::WriteFile(temp_ / "b.txt", "second");
    const std::string archive = Path("a.tvk");
    const std::string backup = archive + ".writeCacheBackup";
    ASSERT_EQ(RunTool({"create", archive, Path("in")}).status, 0);
    Result added;
    {
        // The faked file calls last only for this block, so the commands after it work on the real
        // files again.
        zvtest::FakeFileApi files;
        // The first flush saves the backup; the second ends the write-back.
        files.Fail(zvtest::FakeFileApi::kSync, 2, EIO);
        added = RunTool({"add", archive, Path("b.txt")});
    }
    EXPECT_EQ(added.status, 1);
    EXPECT_NE(added.err.find("failed: "), std::string::npos) << added.err;
    EXPECT_NE(added.err.find("; the write-cache backup '" + backup +
                             "' is kept, and the next open of the archive puts the old archive "
                             "back\n"),
              std::string::npos)
        << added.err;
    // Asserted rather than expected, because the rest of the test is about this backup.
    ASSERT_TRUE(fs::exists(backup));

    // Its new header got written before the flush failed: the backup no longer matches.
    const Result listed = RunTool({"list", archive});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.err, "tvktool: the write-cache backup '" + backup +
                              "' beside the archive does not match it and was left alone\n");
    EXPECT_TRUE(fs::exists(backup));

    // Another archive under the name is never overwritten with the backup; writing to it
    // waits until the person has removed the stray backup, as the note asks.
    const std::string replacement = zvtest::TvkBuilder().AddPlain("c.txt", "third").Build();
    // From here on the path holds an unrelated, sound archive with the old backup still beside it.
    zvtest::WriteFile(archive, replacement);
    const Result other = RunTool({"list", archive});
    // Reading is allowed next to a stray backup, and it shows the new archive's own member.
    EXPECT_EQ(other.out, "c.txt\n");
    const Result blocked = RunTool({"add", archive, Path("b.txt")});
    EXPECT_EQ(blocked.status, 1);
    // The refused add must leave every byte as it was, so the whole file is compared and not just
    // its listing.
    EXPECT_TRUE(zvtest::ReadFile(archive) == replacement);
    EXPECT_NE(other.err.find("does not match it and was left alone"), std::string::npos);
}

// Small members are written on a thread of their own, large ones streamed in between; every
// file arrives and the failures are told in member order.
TEST_F(Tvktool, ExtractMixesSmallAndLargeMembersInOrder) {
    zvtest::TvkOptions options;
    options.attributes = kAttributeCrc32;
    // 9 MiB is 9437184 bytes, above the limit of 8388608, so this member is streamed while the
    // other five are loaded and queued. It sits between small ones, so the queue is used both
    // before and after it.
    const std::string large = zvtest::MixedBytes(9 << 20, 4);
    zvtest::TvkLayout layout;
    std::string bytes = zvtest::TvkBuilder(options)
                            .AddPlain("..\\bad.txt", "escape")
                            .AddPlain("a\\one.txt", "one")
                            .AddPlain("b.bin", large)
                            .AddPlain("c\\two.txt", "two")
                            .AddPlain("y.txt", "damaged")
                            .AddPlain("z.txt", "last")
                            .Build(&layout);
    bytes[layout.base + layout.members.at("y.txt").dataPosition] ^= 1;
    zvtest::WriteFile(temp_ / "a.tvk", bytes);
    const Result result = RunTool({"extract", Path("a.tvk"), Path("out")});
    EXPECT_EQ(result.status, 1);
    // Six members less two failures, the one with the escaping name and the damaged one.
    EXPECT_EQ(result.out, "4 files extracted to " + Path("out") + "\n");
    const size_t bad = result.err.find("cannot extract '..\\bad.txt'");
    const size_t damaged = result.err.find("cannot extract 'y.txt': its CRC32 differs");
    EXPECT_NE(bad, std::string::npos) << result.err;
    EXPECT_NE(damaged, std::string::npos) << result.err;
    // The two messages follow the order of the members, whichever thread met its failure first.
    EXPECT_LT(bad, damaged) << result.err;
    EXPECT_EQ(zvtest::ReadFile(temp_ / "out" / "a" / "one.txt"), "one");
    EXPECT_TRUE(zvtest::ReadFile(temp_ / "out" / "b.bin") == large);
    EXPECT_EQ(zvtest::ReadFile(temp_ / "out" / "c" / "two.txt"), "two");
    EXPECT_EQ(zvtest::ReadFile(temp_ / "out" / "z.txt"), "last");
    // Nothing was there before, so a member that fails its check must not leave a file behind.
    EXPECT_FALSE(fs::exists(temp_ / "out" / "y.txt"));
}

// Control bytes in names reach the terminal escaped, in listings and in messages.
TEST_F(Tvktool, ControlBytesInNamesAreShownEscaped) {
    // The first name holds an escape sequence that would turn a terminal red. The second holds a
    // bell and the two-byte UTF-8 form of U+009B, a control that can start such a sequence as
    // well.
    zvtest::WriteFile(temp_ / "a.tvk", zvtest::TvkBuilder()
                                           .AddPlain("red\x1b[31m.txt", "a")
                                           .AddPlain("bell\x07\xc2\x9b.txt", "b")
                                           .Build());
    EXPECT_EQ(RunTool({"list", Path("a.tvk")}).out,
              "bell\\x07\\xc2\\x9b.txt\nred\\x1b[31m.txt\n");
    // This text would set a terminal's window title if printed raw. It comes from the command line
    // and not from the archive, so messages have to escape it too.
    const Result missing = RunTool({"delete", Path("a.tvk"), "gone\x1b]0;x\x07"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot delete 'gone\\x1b]0;x\\x07'"), std::string::npos)
        << missing.err;
    // No raw escape byte may remain anywhere in the output, in whichever message it might stand.
    EXPECT_EQ(missing.err.find('\x1b'), std::string::npos);
}

// Programs come out runnable and everything else as plain data, whether a member is written
// from memory or streamed (the large ones).
TEST_F(Tvktool, ExtractGivesProgramsTheExecuteBits) {
    struct Case {
        const char* name;
        std::string data;
        mode_t mode;
    };
    // Written as separate characters because in "\x7fELF" the 'E' would be read as a further
    // hexadecimal digit.
    const std::string elf = {'\x7f', 'E', 'L', 'F'};
    const std::string large(9 << 20, 'x');
    // The near misses matter as much as the hits: '#' without '!' is no script, and three bytes of
    // the ELF mark are not enough. The large rows exceed 8 MiB and so take the streamed path,
    // where the start of the data has to be examined separately.
    const std::vector<Case> cases = {
        {"elf", elf + "\x02\x01", 0755},
        {"script", "#!/bin/sh\necho hi\n", 0755},
        {"text", "#not a script", 0644},
        {"short", elf.substr(0, 3), 0644},
        {"empty", "", 0644},
        {"large-elf", elf + large, 0755},
        {"large-script", "#!" + large, 0755},
        {"large-data", large, 0644},
    };
    zvtest::TvkBuilder builder;
    for (const Case& c : cases) builder.AddPlain(c.name, c.data);
    zvtest::WriteFile(temp_ / "a.tvk", builder.Build());
    // Fixes the umask, so that the expected modes do not depend on the account that runs the test:
    // 022 leaves both 0755 and 0644 as they are.
    const mode_t umask = ::umask(022);
    const Result result = RunTool({"extract", Path("a.tvk"), Path("out")});
    ::umask(umask);
    ASSERT_EQ(result.status, 0) << result.err;
    for (const Case& c : cases) {
        struct stat status;
        ASSERT_EQ(::stat((temp_ / "out" / c.name).c_str(), &status), 0) << c.name;
        // The mask removes the file type but keeps the set-user, set-group and sticky bits, so one
        // of those set by mistake would fail the test.
        EXPECT_EQ(status.st_mode & 07777, c.mode) << c.name;
        EXPECT_EQ(zvtest::ReadFile(temp_ / "out" / c.name).size(), c.data.size()) << c.name;
    }
}

}  // namespace
