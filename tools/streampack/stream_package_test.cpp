/*
 * Runs WritePackage in real temporary folders and checks the files it leaves as well as its result
 * and message. The tests go through tables of cases, except the last: each row gets a fresh
 * TempDir, so what one row plants or writes cannot affect another. They share a ten-byte source
 * cut into 4-byte chunks and 8-byte parts, which makes two parts, the second one short. Together
 * they cover planted outputs, unsuitable sources, refused names and a second run that fails.
 */
#include "stream_package.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/planted_file_support.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using zvtest::Planted;

// What was left at an output name is never written through nor waited on.
TEST(WritePackage, OutputsGoThroughNoLinkFifoOrSecondName) {
    // The link, FIFO and folder rows must fail; a plain file or a second hard link at the name
    // must give way to a new manifest.
    struct Case {
        Planted planted;
        bool written;
    } cases[] = {
        {Planted::kNothing, true}, {Planted::kFile, true},  {Planted::kHardLink, true},
        {Planted::kLink, false},   {Planted::kFifo, false}, {Planted::kFolder, false},
    };
    for (const Case& c : cases) {
        zvtest::TempDir dir;
        zvtest::WriteFile(dir / "source.bin", "0123456789");
        // Plant gets this file as its target; its text must still be "old" after each row, whether
        // the manifest was written or refused.
        zvtest::WriteFile(dir / "victim", "old");
        const fs::path manifest = dir / "out" / "package.mfil";
        fs::create_directories(manifest.parent_path());
        zvtest::Plant(manifest, c.planted, dir / "victim");

        streampack::PackageOptions options;
        options.md5Size = 4;
        options.splitSize = 8;
        options.locations = {"http://127.0.0.1:1"};
        std::string plain, digest, error;
        const bool ok =
            streampack::WritePackage({{"game.bin", (dir / "source.bin").string()}},
                                     (dir / "out").string(), options, &plain, &digest, &error);
        const int what = static_cast<int>(c.planted);
        EXPECT_EQ(ok, c.written) << what << " " << error;
        EXPECT_EQ(zvtest::ReadFile(dir / "victim"), "old") << what;
        if (c.written) {
            // rfind with position 0 tests for a prefix: it matches at the very start or not at
            // all.
            EXPECT_EQ(zvtest::ReadFile(manifest).rfind("version=2\r\n", 0), 0u) << what;
            EXPECT_FALSE(fs::is_symlink(manifest)) << what;
            // A count of 1 shows that the manifest shares its file with no other name, which
            // matters in the hard link row.
            EXPECT_EQ(fs::hard_link_count(manifest), 1u) << what;
        } else {
            EXPECT_NE(error.find("cannot write " + manifest.string()), std::string::npos) << error;
        }
    }
}

// Ten source bytes yield game.bin.0 with 8 data bytes and two digests, 72 bytes in all, and
// game.bin.1 with 2 data bytes and one digest, 34 bytes.
streampack::PackageOptions SmallParts() {
    streampack::PackageOptions options;
    options.md5Size = 4;
    options.splitSize = 8;
    options.locations = {"http://127.0.0.1:1"};
    return options;
}

// A source that is no regular file is refused at once, before any part is written: a FIFO is
// never waited on, a folder never packed as an empty file. A link the user names is followed.
TEST(WritePackage, SourcesMustBeRegularFiles) {
    struct Case {
        Planted planted;
        const char* message;  // empty: packed
    } cases[] = {
        {Planted::kFile, ""},
        {Planted::kLink, ""},
        {Planted::kFifo, "it is not a regular file"},
        {Planted::kFolder, "it is a folder"},
        {Planted::kNothing, "No such file or directory"},
    };
    for (const Case& c : cases) {
        zvtest::TempDir dir;
        zvtest::WriteFile(dir / "target.bin", "0123456789");
        const fs::path source = dir / "source.bin";
        zvtest::Plant(source, c.planted, dir / "target.bin", "0123456789");
        std::string plain, digest, error;
        const bool ok = streampack::WritePackage({{"game.bin", source.string()}},
                                                 (dir / "out").string(), SmallParts(), &plain,
                                                 &digest, &error);
        const int what = static_cast<int>(c.planted);
        if (*c.message == 0) {
            EXPECT_TRUE(ok) << what << " " << error;
            // Source bytes 8 and 9 open the second part, so this shows that the content was read
            // and split, through the link as well.
            EXPECT_EQ(zvtest::ReadFile(dir / "out" / "game.bin.1").substr(0, 2), "89") << what;
        } else {
            EXPECT_FALSE(ok) << what;
            // The whole message is compared, so the wording built in OpenSource and the system's
            // text for a missing file are both fixed by this test.
            EXPECT_EQ(error, "cannot read " + source.string() + ": " + c.message) << what;
            EXPECT_FALSE(fs::exists(dir / "out" / "game.bin.0")) << what;
        }
    }
}

// Names become paths below the output folder and manifest lines: none may leave the folder
// or break a line.
TEST(WritePackage, NamesStayBelowTheOutputFolder) {
    // The first two rows pass; the next six break the rule through the file's name, and the last
    // three through the server path or the manifest's name.
    struct Case {
        const char* name;
        const char* serverPath;
        const char* manifestName;
        bool ok;
    } cases[] = {
        {"game.bin", "", "package", true},
        {"sub/dir/game.bin", "parts/v1", "package", true},
        {"../game.bin", "", "package", false},
        {"sub/../../game.bin", "", "package", false},
        {"/tmp/game.bin", "", "package", false},
        {"", "", "package", false},
        {"game\r\nsize=1", "", "package", false},
        {"game\tx", "", "package", false},
        {"game.bin", "../parts", "package", false},
        {"game.bin", "", "../package", false},
        {"game.bin", "", "", false},
    };
    for (const Case& c : cases) {
        zvtest::TempDir dir;
        zvtest::WriteFile(dir / "source.bin", "0123456789");
        streampack::PackageOptions options = SmallParts();
        options.serverPath = c.serverPath;
        options.manifestName = c.manifestName;
        std::string plain, digest, error;
        const bool ok =
            streampack::WritePackage({{c.name, (dir / "source.bin").string()}},
                                     (dir / "out" / "in").string(), options, &plain, &digest, &error);
        EXPECT_EQ(ok, c.ok) << c.name << " " << error;
        if (!ok) {
            EXPECT_NE(error.find("must be relative"), std::string::npos) << error;
            // Names are checked before any folder is created, so a refused run must not even leave
            // an empty output folder.
            EXPECT_FALSE(fs::exists(dir / "out" / "in")) << c.name;
        }
        // Nothing lands beside or above the output folder.
        for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
            EXPECT_TRUE(entry.path() == dir / "source.bin" ||
                        entry.path().string().rfind((dir / "out").string(), 0) == 0)
                << c.name << ": " << entry.path();
    }
}

// A run that fails on a later source leaves the package already in the folder untouched: its
// parts still match its manifest.
TEST(WritePackage, AFailedRunLeavesTheOldPackageWhole) {
    // a.bin precedes b.bin in the list, so if the sources were not all opened before writing, its
    // part would be replaced before b.bin failed.
    zvtest::TempDir dir;
    zvtest::WriteFile(dir / "a.bin", "0123456789");
    zvtest::WriteFile(dir / "b.bin", "abc");
    const std::string out = (dir / "out").string();
    std::string plain, digest, error;
    // ASSERT stops the test here, since without a first package the later comparison would mean
    // nothing.
    ASSERT_TRUE(streampack::WritePackage({{"a.bin", (dir / "a.bin").string()}, {"b.bin", (dir / "b.bin").string()}},
                                         out, SmallParts(), &plain, &digest, &error))
        << error;
    const std::string part = zvtest::ReadFile(dir / "out" / "a.bin.0");
    // Same length, different content: the old and new parts would have equal sizes, so the bytes
    // themselves are compared below.
    zvtest::WriteFile(dir / "a.bin", "changed!!!");
    fs::remove(dir / "b.bin");
    EXPECT_FALSE(streampack::WritePackage({{"a.bin", (dir / "a.bin").string()}, {"b.bin", (dir / "b.bin").string()}},
                                          out, SmallParts(), &plain, &digest, &error));
    EXPECT_NE(error.find("cannot read " + (dir / "b.bin").string()), std::string::npos) << error;
    EXPECT_EQ(zvtest::ReadFile(dir / "out" / "a.bin.0"), part);
}

}  // namespace
