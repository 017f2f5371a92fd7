/*
 * Forks a child that changes an archive and exits at a chosen step of the write-back, then lets
 * the parent reopen the file and check that it holds the old members or the new ones, not a mix.
 * Each round runs Build, ChangeAndStopAt and ExpectOldOrNew in that order on the same path. The
 * open in ExpectOldOrNew is also what puts a backup back, so the raw state of the file has to be
 * looked at before that call.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_data_support.h"
#include "support/trovik_test_support.h"
#include "support/trovik_write_support.h"
#include "trovik/write_back.h"
#include "trovik/write_cache_backup.h"

namespace {

using namespace Zelvarn::Trovik;
using zvtest::TvkBuilder;

WriteBackStep g_stopAt;

// _exit runs no destructors and no exit handlers, so the child leaves the files as a killed
// process would, and the fixture's cleanup stays with the parent.
void StopAt(WriteBackStep step) {
    if (step == g_stopAt) _exit(0);
}

const std::string kOld1 = zvtest::TextBytes(9000, 1);
const std::string kOld2 = zvtest::RandomBytes(7000, 2);
const std::string kFar = zvtest::TextBytes(3000, 3);
const std::string kNew1 = zvtest::RandomBytes(12000, 4);
const std::string kNew2 = zvtest::MixedBytes(40000, 5);

class WriteBackCrash : public zvtest::TrovikTest {
  protected:
    // An archive with a member past 4 GiB (a hole in front of it), so that the write-back
    // also writes a hi-block table.
    void Build() {
        path_ = (temp_ / "crash.tvk").string();
        zvtest::TvkOptions options;
        options.version = 3;
        options.rawChunkSize = 4096;
        options.hiBlockTable = true;
        options.attributes = kAttributeCrc32 | kAttributeMd5;
        zvtest::TvkMember far;
        far.name = "far.txt";
        far.data = kFar;
        // 4 << 30 is 4294967296, one more than 32 bits can hold, so the position of this member
        // needs its high bits stored.
        far.gapBefore = 4ull << 30;
        ASSERT_TRUE(TvkBuilder(options)
                        .AddPlain("old1.txt", kOld1)
                        .AddSectored("old2.bin", kOld2)
                        .Add(far)
                        .WriteTo(path_));
    }

    // In a child: changes the archive and stops at the step; the status is 0 when it did.
    int ChangeAndStopAt(WriteBackStep step) {
        // Exit codes tell the outcomes apart: 0 from StopAt, 3 when the archive does not open, 2
        // when the close ran to its end without meeting the step. The probe is set in the child
        // alone, so the parent's later opens are not stopped.
        const pid_t child = fork();
        if (child == 0) {
            g_stopAt = step;
            SetWriteBackProbe(&StopAt);
            ArchiveHandle archive = 0;
            if (!QFileOpenArchive(path_.c_str(), 0, kOpenWritable, &archive)) _exit(3);
            QFileDeleteFile(archive, "old2.bin");
            zvtest::WriteMember(archive, "new1.bin", kNew1, 0);
            zvtest::WriteMember(archive, "new2.bin", kNew2, kFileCompress);
            QFileCloseArchive(archive);
            _exit(2);
        }
        // With -1 as the start value, a failed waitpid does not look like a normal exit and gives
        // -1, as a child ended by a signal does.
        int status = -1;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The archive opens as the old one or as the new one, whole. Once the new header is in
    // place the backup no longer matches the archive: it is left beside the new one.
    void ExpectOldOrNew(const char* step, bool newHeaderWritten = false) {
        ArchiveHandle archive = 0;
        ASSERT_TRUE(QFileOpenArchive(path_.c_str(), 0, 0, &archive)) << step;
        Track(archive);
        std::string text;
        ASSERT_TRUE(Load(archive, "old1.txt", &text)) << step;
        EXPECT_TRUE(text == kOld1) << step;
        ASSERT_TRUE(Load(archive, "far.txt", &text)) << step;
        EXPECT_TRUE(text == kFar) << step;
        // The presence of new1.bin decides which archive is expected; the other members must then
        // all agree with it, so a half-applied change fails in either branch.
        if (QFileExists(archive, "new1.bin")) {
            EXPECT_EQ(QFileExists(archive, "old2.bin"), 0) << step;
            ASSERT_TRUE(Load(archive, "new1.bin", &text)) << step;
            EXPECT_TRUE(text == kNew1) << step;
            ASSERT_TRUE(Load(archive, "new2.bin", &text)) << step;
            EXPECT_TRUE(text == kNew2) << step;
        } else {
            EXPECT_EQ(QFileExists(archive, "new2.bin"), 0) << step;
            ASSERT_TRUE(Load(archive, "old2.bin", &text)) << step;
            EXPECT_TRUE(text == kOld2) << step;
        }
        Close(archive);
        // Restoring the old archive deletes the backup during the open above. A backup that no
        // longer matches the header is left in place, so it must still exist then.
        EXPECT_EQ(std::filesystem::exists(path_ + kWriteCacheBackupSuffix), newHeaderWritten)
            << step;
    }

    std::string path_;
};

TEST_F(WriteBackCrash, BackupOfTheFirstChangeIsRestored) {
    Build();
    ASSERT_EQ(ChangeAndStopAt(WriteBackStep::kMagicZeroed), 0);
    EXPECT_TRUE(std::filesystem::exists(path_ + kWriteCacheBackupSuffix));
    std::ifstream head(path_, std::ios::binary);
    // Starts as nonzero so that a failed read cannot pass for a zeroed magic. The read comes
    // before ExpectOldOrNew, whose open writes the saved header back.
    uint32_t magic = 1;
    head.read(reinterpret_cast<char*>(&magic), 4);
    EXPECT_EQ(magic, 0u);
    ExpectOldOrNew("magic zeroed");
}

TEST_F(WriteBackCrash, EveryStepOfTheWriteBackLeavesAnIntactArchive) {
    const struct {
        WriteBackStep step;
        const char* name;
        bool newHeader;
    } steps[] = {
        {WriteBackStep::kListFile, "listfile", false},
        {WriteBackStep::kAttributes, "attributes", false},
        {WriteBackStep::kBitPackedTables, "bit-packed tables", false},
        {WriteBackStep::kHashTable, "hash table", false},
        {WriteBackStep::kBlockTable, "block table", false},
        {WriteBackStep::kHiBlockTable, "hi-block table", false},
        {WriteBackStep::kHeader, "header", true},
        {WriteBackStep::kSizeChange, "size change", true},
        {WriteBackStep::kFlush, "flush", true},
    };
    for (const auto& s : steps) {
        Build();
        // The rounds from the header step on leave a backup behind, and a new one is created only
        // where no file exists, so the leftover has to go first.
        std::filesystem::remove(path_ + kWriteCacheBackupSuffix);
        ASSERT_EQ(ChangeAndStopAt(s.step), 0) << s.name << ": the child did not get there";
        ExpectOldOrNew(s.name, s.newHeader);
    }
    // Without a stop the new archive is there.
    Build();
    // No step has the value -1, so StopAt does not fire and the child reaches _exit(2).
    ASSERT_EQ(ChangeAndStopAt(static_cast<WriteBackStep>(-1)), 2);
    ArchiveHandle archive = 0;
    ASSERT_TRUE(QFileOpenArchive(path_.c_str(), 0, 0, &archive));
    Track(archive);
    // ExpectOldOrNew would accept the old archive as well; this pins the result to the new one.
    EXPECT_EQ(QFileExists(archive, "new1.bin"), 1);
    ExpectOldOrNew("complete");
}

}  // namespace
