/*
 * Runs the extraction on small archives built in a temporary folder and compares the resulting
 * tree, file contents, reported events and error codes. The fixture owns one job with its fake
 * controller and fake events; Open builds an archive and wires the job to them, after which a test
 * plants an old install or a fault and calls ExtractArchive, directly or through ExtractCode. The
 * failure tests share one pattern: provoke the fault, then check that the old install is
 * unchanged. Pauses between commit attempts are recorded instead of waited for, and each pause can
 * run a hook that prepares the next attempt.
 */
#include "bootstrapper/package_extraction.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bootstrapper/exceptions.h"
#include "support/file_fake.h"
#include "support/gui_controller_fake.h"
#include "support/setup_events_fake.h"
#include "support/temp_dir.h"
#include "support/tvk_builder_support.h"
#include "trovik/enumerator.h"
#include "trovik/qfile.h"
#include "trovik/trovik_globals.h"

namespace Bootstrapper {
namespace {

namespace fs = std::filesystem;
using namespace Zelvarn::Trovik;

// The literal is split because a hex escape takes in all hex digits that follow: in "\x7fELF" the
// E would become part of the escape.
const std::string kElf = std::string(
                             "\x7f"
                             "ELF",
                             4) +
                         std::string(3000, 'x');

struct Member {
    std::string name;
    std::string data;
};

// Four members under three top-level entries, since two share Agent.1234. They cover a program
// recognised by its first bytes, a script beginning with "#!", and plain text that must not become
// executable.
const std::vector<Member> kPackage = {
    {"Agent.exe", kElf + "launcher"},
    {"Agent.1234\\Agent.exe", kElf + "agent"},
    {"Agent.1234\\data\\readme.txt", std::string(20000, 'r')},
    {"run.sh", "#!/bin/sh\necho hi\n"},
};

// Lists what is in a folder, recursively, as "name" or "name/" for folders.
std::vector<std::string> Tree(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string name = fs::relative(entry.path(), root).string();
        // is_directory follows links, so links are excluded here; one to a folder is listed
        // without the slash. The iterator does not descend into it either, by default.
        if (entry.is_directory() && !entry.is_symlink()) name += "/";
        names.push_back(name);
    }
    // The iterator's order is unspecified, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

class PackageExtraction : public ::testing::Test {
  protected:
    // Only composes the path. The folder itself is not created, so tests that plant nothing also
    // show that the extraction makes its destination.
    void SetUp() override { dest_ = (temp_ / "dest").string(); }
    // Closes the handle the job holds at the end. Open overwrites that handle, so a test that
    // opens a second archive has to close the first one itself.
    void TearDown() override {
        if (job_.archive) QFileCloseArchive(job_.archive);
    }

    // An archive of the members, with an MD5 recorded for each unless told otherwise.
    void Open(const std::vector<Member>& members, bool md5s = true) {
        zvtest::TvkOptions options;
        options.version = 3;
        // The CRC32 attribute stays on in both cases, so archives with and without MD5s differ in
        // just that one attribute.
        options.attributes = kAttributeCrc32 | (md5s ? uint32_t{kAttributeMd5} : 0u);
        zvtest::TvkBuilder builder(options);
        for (const Member& m : members) builder.AddSectored(m.name, m.data);
        const std::string path = (temp_ / "package.tvk").string();
        zvtest::WriteFile(path, builder.Build());
        // A failed ASSERT in a helper returns from the helper alone; the test that called it goes
        // on with a job that has not been set up.
        ASSERT_TRUE(
            QFileOpenArchive(path.c_str(), 0, kOpenKeepMd5 | kOpenKeepCrc32, &job_.archive));
        job_.destination = dest_;
        job_.controller = &gui_;
        // Replaces the real wait, so retry tests run at full speed, and notes the length asked
        // for. The hook runs after a failed attempt was rolled back and before the next one
        // begins.
        job_.sleep = [this](uint32_t ms) {
            pauses_.push_back(ms);
            if (onPause_) onPause_();
        };
    }

    // The old install the tests replace.
    void PlantOldInstall() {
        zvtest::WriteFile(temp_ / "dest/Agent.exe", "old launcher");
        zvtest::WriteFile(temp_ / "dest/Agent.1234/Agent.exe", "old agent");
        // The package has no old.txt, so the file shows whether the folder was replaced as a whole
        // or merged. Other.txt below is a top-level entry the package does not name and has to
        // survive in any case.
        zvtest::WriteFile(temp_ / "dest/Agent.1234/old.txt", "old");
        zvtest::WriteFile(temp_ / "dest/Other.txt", "kept");
    }

    void ExpectOldInstall() {
        EXPECT_EQ(zvtest::ReadFile(temp_ / "dest/Agent.exe"), "old launcher");
        EXPECT_EQ(zvtest::ReadFile(temp_ / "dest/Agent.1234/Agent.exe"), "old agent");
        EXPECT_EQ(zvtest::ReadFile(temp_ / "dest/Agent.1234/old.txt"), "old");
    }

    // Opens a new enumerator on each call because a walk uses one up. Unless a test sets
    // temporaryNames, the check looks at the final names.
    VerifyResult Verify() {
        Enumerator* enumerator = nullptr;
        EXPECT_TRUE(OpenArchiveView(job_, "", &enumerator));
        if (!enumerator) return VerifyResult::kFailed;
        const VerifyResult result = VerifyExtractedFiles(job_, enumerator);
        QFileCloseArchiveEnumerator(enumerator);
        return result;
    }

    // Zero means only that nothing was thrown: a quit or a failed verification gives zero too.
    int32_t ExtractCode() {
        try {
            ExtractArchive(job_, "");
        } catch (const BootstrapperException& e) {
            return e.code;
        }
        return 0;
    }

    zvtest::TempDir temp_;
    std::string dest_;
    zvtest::FakeGuiController gui_;
    zvtest::FakeSetupEvents events_;
    ExtractionJob job_;
    std::vector<uint32_t> pauses_;
    std::function<void()> onPause_;
};

TEST(PackageExtractionNames, TemporaryPathsAndRefusedNames) {
    ExtractionJob job;
    job.destination = "/d";
    EXPECT_EQ(MakeTempPath(job, "Agent.1234\\Agent.exe"), "/d/Agent.1234.temp/Agent.exe");
    EXPECT_EQ(MakeTempPath(job, "Agent.exe"), "/d/Agent.exe.temp");
    EXPECT_EQ(MakeTempPath(job, "a/b\\c"), "/d/a.temp/b/c");
    // Each of these must give an empty path: steps to a parent, rooted and drive names, an empty
    // or "." component, a control character, and the empty name.
    for (const char* bad : {"..\\x", "a\\..\\..\\x", "\\rooted", "/rooted", "c:\\x", "a\\\\b",
                            "a\\.\\b", "tab\there", ""})
        EXPECT_EQ(MakeTempPath(job, bad), "") << bad;
    // The length of 9 is passed explicitly, since a plain literal would end at the NUL and leave
    // the harmless name "a".
    EXPECT_EQ(MakeTempPath(job, std::string("a\0../../x", 9)), "");
    // 3 characters for "/d/", 511 for the name and 5 for ".temp" make 519, the longest path
    // accepted; one more character is refused.
    EXPECT_EQ(MakeTempPath(job, std::string(511, 'n')), "/d/" + std::string(511, 'n') + ".temp");
    EXPECT_EQ(MakeTempPath(job, std::string(512, 'n')), "");
}

TEST_F(PackageExtraction, ReplacesTheOldInstallAndVerifies) {
    PlantOldInstall();
    Open(kPackage);
    ExtractArchive(job_, "");
    EXPECT_EQ(job_.extractedFiles, 4u);
    // old.txt is gone because Agent.1234 was swapped as a whole, while Other.txt was not touched.
    EXPECT_EQ(Tree(dest_), (std::vector<std::string>{
                               "Agent.1234/", "Agent.1234/Agent.exe", "Agent.1234/data/",
                               "Agent.1234/data/readme.txt", "Agent.exe", "Other.txt", "run.sh"}));
    for (const Member& m : kPackage) {
        std::string path = m.name;
        std::replace(path.begin(), path.end(), '\\', '/');
        EXPECT_EQ(zvtest::ReadFile(temp_ / "dest" / path), m.data) << m.name;
        struct stat st {};
        ASSERT_EQ(::stat((temp_ / "dest" / path).c_str(), &st), 0);
        // rfind with position 0 is a test for the beginning of the string: it can match nowhere
        // else.
        const bool program = m.data.rfind(
                                 "\x7f"
                                 "ELF",
                                 0) == 0 ||
                             m.data.rfind("#!", 0) == 0;
        EXPECT_EQ((st.st_mode & 0111) != 0, program) << m.name;
        // No file may be writable by the group or by others.
        EXPECT_EQ(st.st_mode & 0022, 0u) << m.name;
    }
    EXPECT_TRUE(pauses_.empty());
    EXPECT_EQ(Verify(), VerifyResult::kVerified);

    // One changed byte, one missing file, one missing folder: each fails the check.
    zvtest::WriteFile(temp_ / "dest/Agent.1234/data/readme.txt", std::string(19999, 'r') + "s");
    // The altered text is still 20000 bytes long (19999 and one), so the size comparison passes
    // and it is the MD5 that catches the change.
    EXPECT_EQ(Verify(), VerifyResult::kFailed);
    EXPECT_EQ(
        events_.Calls("ReportErrorString").back().args,
        (std::vector<std::string>{"2", "Verify File failure", "Agent.1234\\data\\readme.txt"}));
    // Takes away the folder with its file, so whichever of the two entries the walk meets first
    // fails the check.
    fs::remove_all(temp_ / "dest/Agent.1234/data");
    EXPECT_EQ(Verify(), VerifyResult::kFailed);
}

TEST_F(PackageExtraction, VerificationFailsWithoutRecordedDigests) {
    Open(kPackage, false);
    ExtractArchive(job_, "");
    EXPECT_EQ(job_.extractedFiles, 4u);
    // Extraction does not depend on recorded MD5s, as the four files above show; the check does,
    // and it must not pass without them.
    EXPECT_EQ(Verify(), VerifyResult::kFailed);
}

// Checked under their ".temp" names, new files replace the old install only when they pass.
TEST_F(PackageExtraction, AVerifiedExtractionCommitsOnlyWhatPassed) {
    // The run without MD5s goes first: it fails the check and has to leave the old install
    // standing. The second run passes and replaces it.
    for (const bool md5s : {false, true}) {
        SCOPED_TRACE(md5s);
        // The exchange clears the handle while closing it, so it cannot be closed a second time if
        // Open fails.
        if (job_.archive) QFileCloseArchive(std::exchange(job_.archive, 0));
        PlantOldInstall();
        Open(kPackage, md5s);
        job_.verify = true;
        ExtractArchive(job_, "");
        EXPECT_EQ(job_.verification, md5s ? VerifyResult::kVerified : VerifyResult::kFailed);
        if (md5s) {
            EXPECT_EQ(zvtest::ReadFile(temp_ / "dest/Agent.exe"), kElf + "launcher");
        } else {
            ExpectOldInstall();
        }
        for (const auto& name : Tree(dest_)) EXPECT_EQ(name.find(".temp"), std::string::npos);
    }
}

TEST_F(PackageExtraction, VerificationFollowsNoLinkAndCountsQuitAsCancelled) {
    Open(kPackage);
    ExtractArchive(job_, "");
    // The same bytes behind a link are not the extracted file.
    zvtest::WriteFile(temp_ / "elsewhere/readme.txt", std::string(20000, 'r'));
    fs::remove_all(temp_ / "dest/Agent.1234/data");
    fs::create_directory_symlink(temp_ / "elsewhere", temp_ / "dest/Agent.1234/data");
    EXPECT_EQ(Verify(), VerifyResult::kFailed);
    // Removes the link and not the folder behind it. The same bytes in a real folder then pass,
    // which shows that the link alone caused the failure.
    fs::remove(temp_ / "dest/Agent.1234/data");
    zvtest::WriteFile(temp_ / "dest/Agent.1234/data/readme.txt", std::string(20000, 'r'));
    EXPECT_EQ(Verify(), VerifyResult::kVerified);
    // The files are still sound at this point, so kCancelled can only come from the quit request.
    gui_.RequestQuit();
    EXPECT_EQ(Verify(), VerifyResult::kCancelled);
}

TEST_F(PackageExtraction, NamesThatLeaveTheFolderAreRefused) {
    // Followed literally from the destination, both names end at escaped.txt beside it, which is
    // the path checked below.
    for (const char* bad : {"..\\escaped.txt", "Agent.1234\\..\\..\\escaped.txt"}) {
        SCOPED_TRACE(bad);
        if (job_.archive) QFileCloseArchive(std::exchange(job_.archive, 0));
        PlantOldInstall();
        Open({{"Agent.exe", kElf}, {bad, "evil"}});
        EXPECT_EQ(ExtractCode(), 53);
        EXPECT_FALSE(fs::exists(temp_ / "escaped.txt"));
        ExpectOldInstall();
    }
}

// A file planted where the archive library looks for loose files never stands in for a member.
TEST_F(PackageExtraction, PlantedLooseFilesDoNotShadowMembers) {
    zvtest::WriteFile(temp_ / "loose/Agent.exe", "planted");
    zvtest::WriteFile(temp_ / "loose/Agent.1234/Agent.exe", "planted");
    TrovikSettings& settings = GetTrovikSettings();
    // The settings outlive this test, so the saved copy is put back before the expectations are
    // checked.
    const TrovikSettings saved = settings;
    std::snprintf(settings.baseFolder, sizeof settings.baseFolder, "%s/",
                  (temp_ / "loose").c_str());
    Open(kPackage);
    // The check runs as well, so the test covers reading the members both for writing and for
    // comparing.
    job_.verify = true;
    ExtractArchive(job_, "");
    settings = saved;
    EXPECT_EQ(job_.verification, VerifyResult::kVerified);
    EXPECT_EQ(zvtest::ReadFile(temp_ / "dest/Agent.exe"), kElf + "launcher");
    EXPECT_EQ(zvtest::ReadFile(temp_ / "dest/Agent.1234/Agent.exe"), kElf + "agent");
}

TEST_F(PackageExtraction, QuitSkipsTheCommit) {
    PlantOldInstall();
    Open(kPackage);
    gui_.RequestQuit();
    ExtractArchive(job_, "");
    ExpectOldInstall();
    // The request is there before the first entry, so the loop in ExtractAll is never entered.
    EXPECT_EQ(job_.extractedFiles, 0u);
}

TEST_F(PackageExtraction, QuitDuringVerificationCommitsNothing) {
    // Quit is asked for once the check of the new files has begun.
    struct QuitWhileChecking : zvtest::FakeGuiController {
        const ExtractionJob* job = nullptr;
        // ExtractArchive sets temporaryNames just for the length of the check, which makes the
        // flag a signal that the check is running. Before it, the quit is not seen and all four
        // files are written.
        bool IsQuitRequested() const override { return job->temporaryNames; }
    } gui;
    gui.job = &job_;
    PlantOldInstall();
    Open(kPackage);
    job_.controller = &gui;
    job_.verify = true;
    ExtractArchive(job_, "");
    EXPECT_EQ(job_.verification, VerifyResult::kCancelled);
    EXPECT_EQ(job_.extractedFiles, 4u);
    ExpectOldInstall();
    for (const auto& name : Tree(dest_)) EXPECT_EQ(name.find(".temp"), std::string::npos);
}

// An extraction cut short, by a quit part-way or a member that fails to be written, leaves
// none of its new files behind.
TEST_F(PackageExtraction, AnExtractionCutShortLeavesNoTemporaryFiles) {
    auto expectNoTemporaryFiles = [this] {
        for (const auto& name : Tree(dest_)) EXPECT_EQ(name.find(".temp"), std::string::npos);
    };
    struct QuitAfterFirstFile : zvtest::FakeGuiController {
        const ExtractionJob* job = nullptr;
        // Becomes true once one file has been counted, so the extraction stops before it asks for
        // the next entry.
        bool IsQuitRequested() const override { return job->extractedFiles >= 1; }
    } quitting;
    quitting.job = &job_;
    PlantOldInstall();
    Open(kPackage);
    job_.controller = &quitting;
    // A quit is not an error, so no code is thrown.
    EXPECT_EQ(ExtractCode(), 0);
    EXPECT_EQ(job_.extractedFiles, 1u);
    ExpectOldInstall();
    expectNoTemporaryFiles();

    QFileCloseArchive(std::exchange(job_.archive, 0));
    // Closing comes first because the assignment drops the handle. The new job also starts again
    // with a file count of zero.
    job_ = ExtractionJob{};
    Open(kPackage);
    {
        // The inner scope ends the fake before the disk is examined below.
        zvtest::FakeFileApi files;
        files.Fail(zvtest::FakeFileApi::kWrite, 2, EIO);
        EXPECT_EQ(ExtractCode(), 52);
    }
    ExpectOldInstall();
    expectNoTemporaryFiles();
}

TEST_F(PackageExtraction, NoRoomForAMember) {
    // 100 bytes hold run.sh with its 18 but none of the other members, which have 3009 or more, so
    // the extraction ends with 12 in whatever order they come.
    struct FullVolume : zvtest::FakeFileApi {
        int FreeSpace(const char*, uint64_t* bytes) override {
            *bytes = 100;
            return 0;
        }
    } files;
    PlantOldInstall();
    Open(kPackage);
    EXPECT_EQ(ExtractCode(), 12);
    ExpectOldInstall();
}

// Renames that fail a number of times in a row, from the first one on.
TEST_F(PackageExtraction, CommitRetriesAndRollsBack) {
    // The failures are commit attempts that fail in a row. With two, the third attempt succeeds
    // after two pauses; with six, the last attempt fails too and throws 55 after five pauses.
    struct Case {
        int failures;
        int32_t code;
        size_t pauses;
    };
    for (const Case c : {Case{2, 0, 2}, Case{6, 55, 5}}) {
        SCOPED_TRACE(c.failures);
        // Each case gets its own folder, so the second does not start from what the first one
        // installed. dest_ has to be set before Open, which copies it into the job.
        zvtest::TempDir fresh;
        dest_ = (fresh / "dest").string();
        zvtest::WriteFile(fresh / "dest/Agent.exe", "old launcher");
        zvtest::WriteFile(fresh / "dest/Agent.1234/Agent.exe", "old agent");
        if (job_.archive) QFileCloseArchive(std::exchange(job_.archive, 0));
        pauses_.clear();
        Open(kPackage);
        zvtest::FakeFileApi files;
        // Each attempt moves the old entries aside, then fails to put the new ones in place.
        int left = c.failures;
        // Two old entries are planted, so the first two renames set them aside and the third is
        // the first to put a new entry in place. The rollback then has real work to do.
        files.Fail(zvtest::FakeFileApi::kRename, 3, EBUSY);
        onPause_ = [&] {
            // Starting from 2, the first pause lowers the count to 1 and prepares another failure;
            // the second lowers it to 0 and lets the third attempt through. Starting from 6, all
            // five pauses prepare one.
            if (--left > 0) files.Fail(zvtest::FakeFileApi::kRename, 3, EBUSY);
        };
        EXPECT_EQ(ExtractCode(), c.code);
        EXPECT_EQ(pauses_.size(), c.pauses);
        for (uint32_t ms : pauses_) EXPECT_EQ(ms, 250u);
        // Failed attempts report events as well, so the last call decides: the retry message after
        // a success, the rename failure otherwise.
        const auto retried = events_.Calls("ReportErrorString");
        const bool reported =
            !retried.empty() &&
            retried.back().args[1] == "Retry rename temporary files succeeded after failing";
        EXPECT_EQ(reported, c.code == 0);
        if (c.code == 0) {
            EXPECT_EQ(zvtest::ReadFile(fresh / "dest/Agent.exe"), kElf + "launcher");
            EXPECT_FALSE(fs::exists(fresh / "dest/Agent.exe.trash"));
        } else {
            // Both old entries are back under their own names, and no ".trash" name is left.
            EXPECT_EQ(zvtest::ReadFile(fresh / "dest/Agent.exe"), "old launcher");
            EXPECT_EQ(zvtest::ReadFile(fresh / "dest/Agent.1234/Agent.exe"), "old agent");
            EXPECT_FALSE(fs::exists(fresh / "dest/Agent.exe.trash"));
            EXPECT_FALSE(fs::exists(fresh / "dest/Agent.1234.trash"));
        }
        // The hook refers to variables of this loop pass, so it must not outlive them.
        onPause_ = nullptr;
    }
}

TEST_F(PackageExtraction, LeftoversOfAnInterruptedRunAreCleanedOrRestored) {
    // The commit was cut after moving Agent.1234 aside; Agent.exe had been replaced.
    zvtest::WriteFile(temp_ / "dest/Agent.1234.trash/Agent.exe", "old agent");
    zvtest::WriteFile(temp_ / "dest/Agent.exe", "new launcher");
    zvtest::WriteFile(temp_ / "dest/Agent.exe.trash", "old launcher");
    zvtest::WriteFile(temp_ / "dest/Agent.1234.temp/Agent.exe", "half");
    // The suffix is matched with its case, so this entry is neither restored nor removed.
    zvtest::WriteFile(temp_ / "dest/Keep.TRASH", "upper case");
    CleanUpExtractionLeftovers(dest_);
    EXPECT_EQ(Tree(dest_), (std::vector<std::string>{"Agent.1234/", "Agent.1234/Agent.exe",
                                                     "Agent.exe", "Keep.TRASH"}));
    // Agent.1234 had no original and came back from the trash; Agent.exe already had its
    // replacement, so its trash copy was dropped.
    EXPECT_EQ(zvtest::ReadFile(temp_ / "dest/Agent.1234/Agent.exe"), "old agent");
    EXPECT_EQ(zvtest::ReadFile(temp_ / "dest/Agent.exe"), "new launcher");
}

// A link above the destination is the user's own layout (a home folder elsewhere, say): the
// install works through it, while links below the destination are still never followed.
TEST_F(PackageExtraction, ADestinationReachedThroughALinkIsUsed) {
    fs::create_directories(temp_ / "real");
    fs::create_directory_symlink(temp_ / "real", temp_ / "home");
    // The dest folder does not exist yet. Creating it means passing through the link "home", which
    // lies within the trusted length.
    dest_ = (temp_ / "home/dest").string();
    Open(kPackage);
    job_.verify = true;
    EXPECT_EQ(ExtractCode(), 0);
    EXPECT_EQ(job_.verification, VerifyResult::kVerified);
    EXPECT_EQ(zvtest::ReadFile(temp_ / "real/dest/Agent.1234/Agent.exe"), kElf + "agent");
    // Goes one folder below the destination; CreateParentDirectory trusts its whole path and so
    // passes through the link as well.
    EXPECT_NO_THROW(CreateParentDirectory((temp_ / "home/dest/package/SetupWin.tvk").string()));
    EXPECT_TRUE(fs::is_directory(temp_ / "real/dest/package"));
}

TEST_F(PackageExtraction, PlantedLinksAreReplacedNotFollowed) {
    zvtest::WriteFile(temp_ / "outside/Agent.exe", "outside");
    fs::create_directories(temp_ / "dest");
    // Both links stand where top-level entries belong. The commit renames the links themselves
    // aside and then unlinks them, so what they point to is never opened.
    fs::create_directory_symlink(temp_ / "outside", temp_ / "dest/Agent.1234");
    fs::create_symlink(temp_ / "outside/Agent.exe", temp_ / "dest/Agent.exe");
    Open(kPackage);
    ExtractArchive(job_, "");
    EXPECT_EQ(zvtest::ReadFile(temp_ / "outside/Agent.exe"), "outside");
    // Nothing new may have arrived in the folder behind the link either.
    EXPECT_EQ(Tree(temp_ / "outside"), std::vector<std::string>{"Agent.exe"});
    EXPECT_FALSE(fs::is_symlink(temp_ / "dest/Agent.1234"));
    EXPECT_FALSE(fs::is_symlink(temp_ / "dest/Agent.exe"));
    // The check accepts real folders and files only, so passing it confirms that both links were
    // replaced.
    EXPECT_EQ(Verify(), VerifyResult::kVerified);
}

}  // namespace
}  // namespace Bootstrapper
