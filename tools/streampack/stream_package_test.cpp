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
            EXPECT_EQ(zvtest::ReadFile(manifest).rfind("version=2\r\n", 0), 0u) << what;
            EXPECT_FALSE(fs::is_symlink(manifest)) << what;
            EXPECT_EQ(fs::hard_link_count(manifest), 1u) << what;
        } else {
            EXPECT_NE(error.find("cannot write " + manifest.string()), std::string::npos) << error;
        }
    }
}

}  // namespace
