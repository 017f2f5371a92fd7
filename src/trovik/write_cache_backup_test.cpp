#include <gtest/gtest.h>

#include <filesystem>

#include "core/hash/md5.h"
#include "support/trovik_test_support.h"
#include "trovik/diagnostics.h"
#include "trovik/write_cache_backup.h"

namespace {

using namespace Zelvarn::Trovik;
using zvtest::TvkBuilder;

class WriteCacheBackup : public zvtest::TrovikTest {
  protected:
    // A backup of the header (at 0) and the tail from tailPosition of `original`.
    static std::string Backup(const std::string& original, uint32_t headerBytes,
                              uint64_t tailPosition) {
        WriteCacheBackupHead head{};
        head.headerPosition = 0;
        head.headerBytes = headerBytes;
        head.tailPosition = tailPosition;
        head.tailBytes = static_cast<uint32_t>(original.size() - tailPosition);
        std::string bytes(reinterpret_cast<const char*>(&head), sizeof head);
        bytes += original.substr(0, headerBytes) + original.substr(tailPosition);
        uint8_t digest[16];
        Zelvarn::MD5(digest, bytes.data(), bytes.size());
        return bytes + std::string(reinterpret_cast<const char*>(digest), 16);
    }
};

// A write-back that died half way: the magic zeroed, data appended. The next open puts the
// old header and tail back and cuts the file to its old end.
TEST_F(WriteCacheBackup, ValidBackupIsRestoredAtOpen) {
    const std::string original = TvkBuilder().AddPlain("kept.txt", "old contents").Build();
    std::string damaged = original;
    zvtest::PutU32(&damaged, 0, 0);
    damaged.replace(original.size() - 40, 40, std::string(40, 'Z'));
    damaged += std::string(5000, 'N');
    const auto path = temp_ / "cache.tvk";
    zvtest::WriteFile(path, damaged);
    zvtest::WriteFile(path.string() + kWriteCacheBackupSuffix,
                      Backup(original, 44, original.size() - 100));
    ArchiveHandle archive = 0;
    ASSERT_TRUE(QFileOpenArchive(path.c_str(), 0, 0, &archive));
    Track(archive);
    std::string text;
    ASSERT_TRUE(Load(archive, "kept.txt", &text));
    EXPECT_EQ(text, "old contents");
    EXPECT_TRUE(zvtest::ReadFile(path) == original);
    EXPECT_FALSE(std::filesystem::exists(path.string() + kWriteCacheBackupSuffix));
}

TEST_F(WriteCacheBackup, InvalidBackupIsDeletedUnused) {
    const std::string original = TvkBuilder().AddPlain("a", "b").Build();
    const auto path = temp_ / "cache.tvk";
    zvtest::WriteFile(path, original);
    for (int variant = 0; variant < 2; ++variant) {
        std::string backup = Backup(original, 44, original.size() - 20);
        if (variant == 0) backup[40] ^= 1;                        // MD5 no longer matches
        if (variant == 1) backup.insert(backup.end() - 16, 'x');  // size no longer adds up
        zvtest::WriteFile(path.string() + kWriteCacheBackupSuffix, backup);
        EXPECT_TRUE(RestoreWriteCacheBackup(path.c_str()));
        EXPECT_FALSE(std::filesystem::exists(path.string() + kWriteCacheBackupSuffix)) << variant;
        EXPECT_TRUE(zvtest::ReadFile(path) == original) << variant;
    }
}

// A backup beside an archive it was not taken from (the old one was replaced under its
// name) is never copied over it; it stays, and a diagnostic says so.
TEST_F(WriteCacheBackup, BackupOfAnotherArchiveIsLeftAlone) {
    const std::string original = TvkBuilder().AddPlain("old.txt", "old contents").Build();
    const std::string backup = Backup(original, 44, original.size() - 100);
    struct Case {
        const char* what;
        std::string now;
    } cases[] = {
        {"another archive", TvkBuilder().AddPlain("new.txt", std::string(5000, 'n')).Build()},
        {"the same header, cut before the tail", original.substr(0, original.size() - 101)},
    };
    static std::string printed;
    const DiagnosticPrinter previous =
        SetDiagnosticPrinter([](const char* text) { printed += text; });
    for (const Case& c : cases) {
        printed.clear();
        const auto path = temp_ / "replaced.tvk";
        zvtest::WriteFile(path, c.now);
        zvtest::WriteFile(path.string() + kWriteCacheBackupSuffix, backup);
        EXPECT_TRUE(RestoreWriteCacheBackup(path.c_str())) << c.what;
        EXPECT_TRUE(zvtest::ReadFile(path) == c.now) << c.what;
        EXPECT_TRUE(zvtest::ReadFile(path.string() + kWriteCacheBackupSuffix) == backup) << c.what;
        EXPECT_NE(printed.find("was not taken from this archive; left alone"), std::string::npos)
            << c.what << printed;
    }
    SetDiagnosticPrinter(previous);
}

// When the copy back cannot be made the backup is the only good copy: it stays.
TEST_F(WriteCacheBackup, FailedCopyBackKeepsTheBackup) {
    const std::string original = TvkBuilder().AddPlain("a", "b").Build();
    const auto path = temp_ / "gone.tvk";
    zvtest::WriteFile(path.string() + kWriteCacheBackupSuffix, Backup(original, 44, 100));
    EXPECT_FALSE(RestoreWriteCacheBackup(path.c_str()));
    EXPECT_TRUE(std::filesystem::exists(path.string() + kWriteCacheBackupSuffix));
    EXPECT_TRUE(RestoreWriteCacheBackup((temp_ / "no-backup.tvk").c_str()));
}

}  // namespace
