/*
 * Tests the search on byte strings built in memory, then the file reader on the running test
 * program and on entries of a temporary directory. The sample blocks come from MakeFixedFileInfo,
 * so builder and finder are checked against each other, while the expected version numbers are
 * written out by hand.
 */
#include "platform/version/fixed_file_info.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "support/temp_dir.h"

namespace {

using platform::version::FixedFileInfo;
using platform::version::kFixedFileInfoSize;

std::vector<uint8_t> Block(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    const uint16_t parts[4] = {a, b, c, d};
    std::vector<uint8_t> out(kFixedFileInfoSize);
    platform::version::MakeFixedFileInfo(parts, out.data());
    return out;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> pieces) {
    std::vector<uint8_t> out;
    for (const auto& piece : pieces) out.insert(out.end(), piece.begin(), piece.end());
    return out;
}

TEST(FindFixedFileInfo, FindsTheFirstWholeBlock) {
    std::vector<uint8_t> block = Block(1, 11, 6, 2421);
    std::vector<uint8_t> signatureOnly(block.begin(), block.begin() + 4);
    std::vector<uint8_t> cut(block.begin(), block.end() - 1);
    // Version 1.11 packs to 1 << 16 | 11, or 0x0001000B. In the bare-signature case the four bytes
    // after the signature read as 0 instead of the structure version, so the search must move on
    // and find the real block at offset 8. The cut case has 51 bytes, one too few for any block.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool found;
        uint32_t ms;
    } cases[] = {
        {"alone", block, true, 0x0001000B},
        {"after other bytes, unaligned", Concat({{1, 2, 3}, block, {9}}), true, 0x0001000B},
        {"a bare signature before it", Concat({signatureOnly, {0, 0, 0, 0}, block}), true, 0x0001000B},
        {"the first of two", Concat({Block(2, 0, 0, 1), block}), true, 0x00020000},
        {"cut one byte short", cut, false, 0},
        {"signature without the rest", signatureOnly, false, 0},
        {"empty", {}, false, 0},
    };
    for (const Case& c : cases) {
        FixedFileInfo info{};
        EXPECT_EQ(platform::version::FindFixedFileInfo(c.bytes, &info), c.found) << c.name;
        // On a miss there is no version to compare.
        if (c.found) {
            EXPECT_EQ(info.fileVersionMS, c.ms) << c.name;
        }
    }
}

TEST(ReadFixedFileInfo, OurOwnExecutableCarriesTheProjectVersion) {
    FixedFileInfo info{};
    // /proc/self/exe is itself a link, which the reader refuses, so the test resolves it to the
    // real path first.
    ASSERT_TRUE(platform::version::ReadFixedFileInfo(
        std::filesystem::read_symlink("/proc/self/exe").string(), &info));
    EXPECT_EQ(info.fileVersionMS, (1u << 16) | 11u);
    EXPECT_EQ(info.fileVersionLS, (6u << 16) | 2421u);
}

TEST(ReadFixedFileInfo, OnlyRegularFilesNotLinks) {
    zvtest::TempDir dir;
    {
        // The inner scope closes the stream, so the bytes have reached the file before it is read.
        // The block starts at offset 2, behind the two letters.
        std::ofstream out(dir / "Agent.exe", std::ios::binary);
        std::vector<uint8_t> bytes = Concat({{'M', 'Z'}, Block(3, 0, 0, 7)});
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::filesystem::create_symlink(dir / "Agent.exe", dir / "link.exe");
    FixedFileInfo info{};
    EXPECT_TRUE(platform::version::ReadFixedFileInfo((dir / "Agent.exe").string(), &info));
    // The low field holds parts three and four: 0 << 16 | 7 is 7.
    EXPECT_EQ(info.fileVersionLS, 7u);
    EXPECT_FALSE(platform::version::ReadFixedFileInfo((dir / "link.exe").string(), &info));
    // A directory exists and is no link, but it is not a regular file either.
    EXPECT_FALSE(platform::version::ReadFixedFileInfo(dir.str(), &info));
    EXPECT_FALSE(platform::version::ReadFixedFileInfo((dir / "missing").string(), &info));
    // A FIFO in its place is refused at once rather than waited on.
    ASSERT_EQ(mkfifo((dir / "fifo.exe").c_str(), 0600), 0);
    EXPECT_FALSE(platform::version::ReadFixedFileInfo((dir / "fifo.exe").string(), &info));
}

}  // namespace
