/*
 * Feeds manifest text to the container and checks the items, links, server choices and messages
 * that come out. Most tests share a fixture that makes a temporary folder both the working folder
 * and the base folder, so relative names, nested manifests and path ids resolve inside it. Table
 * tests build a new container per case, because a failed read keeps what it had already parsed.
 * The server tests replace the clock and the random draws, which makes the weighted choice exact.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error/thread_error.h"
#include "core/file/file.h"
#include "core/file/path_id.h"
#include "core/time/time.h"
#include "streaming/manifest_info.h"
#include "streaming/streaming_test_support.h"
#include "support/clock_fake.h"
#include "support/temp_dir.h"

namespace Zelvarn::Streaming {
namespace {

using Manifests::kMinuteNanoseconds;

using TestSupport::HasMessage;
using TestSupport::NewestMessage;

// The id of a name in the working folder, by its full path.
uint32_t Id(const char* name) {
    // Mirrors how CreateItem forms the id, so it finds a file only while the working folder is the
    // one used for reading.
    return Zelvarn::File::GetPathId(Zelvarn::File::ToFullPath(name).c_str());
}

// Gives a time of day in the unit of the timeslots: At(17, 30) is 1050 minutes.
int64_t At(int hours, int minutes = 0) {
    return (int64_t{hours} * 60 + minutes) * kMinuteNanoseconds;
}

class ManifestTest : public ::testing::Test {
  protected:
    // The former folder is saved before the change, and TearDown returns to it before the
    // destructor of dir_ runs.
    void SetUp() override {
        File::GetCwd(saved_);
        ASSERT_TRUE(File::SetCwd(dir_.str().c_str()));
        info_.baseFolder = dir_.str();
    }
    void TearDown() override { File::SetCwd(saved_); }

    bool Read(const std::string& text) {
        return info_.ReadDirectFileFromBuffer(text.data(), text.size());
    }
    const Manifests::FileItem* File(const char* name) { return info_.FindFile(Id(name)); }

    zvtest::TempDir dir_;
    char saved_[Zelvarn::File::kPathCharacters];
    ManifestInfo info_;
};

// Mixes "\r\n", '\r' and '\n' endings, blank lines, padding and upper-case keys in one text, and
// reads attributes of several kinds of item.
TEST_F(ManifestTest, LinesKeysAndValues) {
    ASSERT_TRUE(
        Read("version=2\r\n"
             "  FILE =  pkg.tvk \r"
             "\tNAME\t= server-name.tvk\n\n\r\n"
             "SIZE=123456\n"
             "fileversion=7junk\n"
             "path=a=b=dir\n"  // the value follows the last "="
             "validserver=one\n"
             "validserver=two\n"
             "tag=t\n"
             "serverpath=dir\n"
             "path=files/\n"
             "server=one\n"
             "location=http://cdn.test/\n"
             "maxretry=3\n"
             "candeactivate=1\n"
             "transport=split\n"
             "md5size=16384\n"
             "splitsize=1048576\n"));
    EXPECT_EQ(info_.version, 2);
    const Manifests::FileItem* file = File("pkg.tvk");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->serverFileName, "server-name.tvk");
    EXPECT_EQ(file->size, 123456);
    // Leading digits count and the rest is dropped: "7junk" reads as 7.
    EXPECT_EQ(file->fileVersion, 7);
    // Before linking this is still the name of the serverpath item; after LinkItems below it is
    // that item's path, "files/".
    EXPECT_EQ(file->serverPath, "dir");
    EXPECT_EQ(file->validServers, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(file->localPath, Zelvarn::File::ToFullPath((dir_ / "pkg.tvk").c_str()));
    // The text has no priority line, so this is the default.
    EXPECT_EQ(file->priority, -1);
    ASSERT_TRUE(info_.servers.count("one"));
    EXPECT_EQ(info_.servers["one"]->maxRetry, 3);
    EXPECT_EQ(info_.servers["one"]->canDeactivate, 1);
    EXPECT_EQ(info_.transports["split"]->splitSize, 1048576);
    EXPECT_EQ(info_.digests.size(), 1u);
    EXPECT_TRUE(info_.LinkItems());
    EXPECT_EQ(File("pkg.tvk")->serverPath, "files/");
    EXPECT_EQ(File("pkg.tvk")->transport, nullptr);  // no transportitem line
}

// Sets hard errors, which end the read with false, against an unknown tag, which is reported while
// the read still succeeds.
TEST_F(ManifestTest, ReadFailuresAndRecoveries) {
    struct Case {
        std::string text;
        bool ok;
        const char* message;  // null: none expected
    } cases[] = {
        {"version=1\nfile=a\n", false, nullptr},
        {"file=a\nno equals sign\n", false, "GetItemTag failed"},
        {"file=a\nbogus=1\nsize=5\n", true, "Tag Parsing failed"},
        {"file=../outside\nsize=5\n", false, "outside the work folder"},
        {"file=/etc/passwd\nsize=5\n", false, "outside the work folder"},
        {"file=sub\\..\\..\\x\nsize=5\n", false, "outside the work folder"},
        {"file=a\x01"
         "b\nsize=5\n",
         false, "outside the work folder"},
        {"file=ok/nested.bin\nsize=5\n", true, nullptr},
        {"manifest=missing.mfil\n", false, "manifest tag failed"},
        {"", true, nullptr},
        {std::string("a=b\0file=x\nzzz", 14), true, "Tag Parsing failed"},  // NUL ends the text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ManifestInfo info;
        info.baseFolder = dir_.str();
        // Marks the newest message before the read, so that one left by an earlier case cannot
        // satisfy the check.
        const int64_t since = NewestMessage();
        // The size is passed explicitly because one text holds a NUL; strlen would cut it there
        // and the reader's own stop would go untested.
        EXPECT_EQ(info.ReadDirectFileFromBuffer(c.text.data(), c.text.size()), c.ok);
        if (c.message) {
            EXPECT_TRUE(HasMessage(c.message, since));
        }
        // Only the NUL case mentions a plain file x, and it stands after the NUL, so finding it
        // would mean the reader ran past the end.
        EXPECT_FALSE(info.FindFile(Id("x")));
    }
}

// The second "file=a" starts from defaults instead of adding to the first: fileversion 3 is gone
// and reads as 0.
TEST_F(ManifestTest, SecondItemOfANameReplacesTheFirst) {
    ASSERT_TRUE(
        Read("file=a\nsize=10\nfileversion=3\nfile=a\nname=b\nsize=4\nfile=zero\nsize=0\n"));
    const Manifests::FileItem* file = File("a");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->serverFileName, "b");
    EXPECT_EQ(file->fileVersion, 0);
    EXPECT_EQ(file->size, 4);
    EXPECT_FALSE(File("zero"));  // size 0: never listed
}

// Reading succeeds in each case, since names are resolved only by LinkItems. The same missing
// transport passes without a version line and fails with version 2.
TEST_F(ManifestTest, LinkingNeedsWhatIsNamed) {
    struct Case {
        const char* text;
        bool linked;
        bool transported;
    } cases[] = {
        {"file=a\nsize=1\ntransportitem=t\n", true, false},  // below version 2
        {"version=2\nfile=a\nsize=1\ntransportitem=t\n", false, false},
        {"file=a\nsize=1\npath=nowhere\n", false, false},
        {"file=a\nsize=0\npath=nowhere\n", true, false},  // size 0 is not linked
        {"file=a\nsize=1\ntransportitem=t\ntransport=t\nmd5size=16384\nsplitsize=65536\n", true,
         true},
        {"file=a\nsize=1\ntransportitem=t\ntransport=t\nmd5size=0\nsplitsize=65536\n", false,
         false},
        {"file=a\nsize=1\ntransportitem=t\ntransport=t\nmd5size=1000\nsplitsize=1500\n", false,
         false},
        {"server=s\nlocation=http://x/\ntimeslotid=missing\n", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ManifestInfo info;
        info.baseFolder = dir_.str();
        ASSERT_TRUE(info.ReadDirectFileFromBuffer(c.text, strlen(c.text)));
        EXPECT_EQ(info.LinkItems(), c.linked);
        const Manifests::FileItem* file = info.FindFile(Id("a"));
        // Null in the size 0 case, where only the result of linking can be checked.
        if (file) {
            EXPECT_EQ(file->transport != nullptr, c.transported);
        }
    }
}

// Each step is a start time and the weight that holds until the next step. A slot from 22:00 to
// 2:00 crosses midnight, so the day begins at 50, rises to 100 at 2:00 and falls back at 22:00.
// Equal start and end cover the whole day.
TEST(ServerWeights, TimeslotsShapeTheSteps) {
    struct Case {
        int64_t start, end;
        int32_t usage;
        Manifests::WeightSteps steps;
    } cases[] = {
        {At(22), At(2), 50, {{0, 50}, {At(2), 100}, {At(22), 50}}},
        {At(8), At(8), 30, {{0, 30}}},
        {At(8), At(17, 30), 20, {{0, 100}, {At(8), 20}, {At(17, 30), 100}}},
        {0, At(6), 0, {{0, 0}, {At(6), 100}}},
    };
    for (const Case& c : cases) {
        Manifests::ServerItem server("s");
        server.ApplyTimeslot(c.start, c.end, c.usage);
        EXPECT_EQ(server.steps, c.steps);
    }
    Manifests::ServerItem server("s");
    server.ApplyTimeslot(At(22), At(2), 50);
    // The end of a slot is exclusive: 1:59 still has the slot's weight, and 2:00 has the default
    // again.
    EXPECT_EQ(server.GetCurrentWeight(At(1, 59)), 50);
    EXPECT_EQ(server.GetCurrentWeight(At(2)), 100);
    EXPECT_EQ(server.GetCurrentWeight(At(23)), 50);
    server.active = false;
    EXPECT_EQ(server.GetCurrentWeight(At(12)), 0);
}

uint32_t draws[8];
int drawCount = 0;
// Hands out the scripted numbers in order and ignores the range asked for, so each test value must
// already lie below the total weight to come through the modulo unchanged.
uint32_t Draw(uint32_t) {
    return draws[drawCount++];
}

TEST_F(ManifestTest, ServersAreChosenByTheWeightOfTheTimeOfDay) {
    zvtest::FakeClock clock;
    Time::Shutdown();
    clock.counterAvailable = false;  // wall time is the system time itself
    // An hour is 36,000,000,000 units of 100 ns, so nine of them on top of a midnight give 09:00.
    clock.systemTime = 125911584000000000ull + uint64_t{9} * 36'000'000'000;  // 09:00
    ASSERT_TRUE(
        Read("server=a\nlocation=http://a/\ntimeslotid=day\n"
             "server=b\nlocation=http://b/\ntimeslotid=night\n"
             "timeslot=day\nstarttime=8:00\nendtime=20:00\nusage=100\n"
             "timeslot=night\nstarttime=20:00\nendtime=8:00\nusage=50\n"
             "file=f\nsize=9\nname=f.bin\npath=p\nserverpath=p\npath=x/\n"));
    ASSERT_TRUE(info_.LinkItems());
    // At 9:00 a weighs 100 and b 100 (outside its slot it has the default).
    info_.random.draw = Draw;
    drawCount = 0;
    // The total is 200, with a owning 0 to 99 and b 100 to 199. The three draws test the last
    // number of a and both ends of b; the third is used up by GetFileUrl.
    draws[0] = 99, draws[1] = 100, draws[2] = 199;
    EXPECT_EQ(info_.ChooseServer({}), "http://a/");
    EXPECT_EQ(info_.ChooseServer({}), "http://b/");
    EXPECT_EQ(info_.GetFileUrl(Id("f")), "http://b/x/f.bin");
    EXPECT_EQ(info_.servers["a"]->useCount, 1u);
    // One use comes from ChooseServer and one from GetFileUrl, which chooses a server itself.
    EXPECT_EQ(info_.servers["b"]->useCount, 2u);
    // At 21:00 a weighs 100 and b 50: draws of 100 to 149 pick b.
    clock.systemTime = 125911584000000000ull + uint64_t{21} * 36'000'000'000;
    Time::Shutdown();
    draws[3] = 120, draws[4] = 99;
    // The unknown name adds no weight, so a still owns 0 to 99 and the draw of 120 falls to b.
    EXPECT_EQ(info_.ChooseServer({"missing", "a", "b"}), "http://b/");
    EXPECT_EQ(info_.ChooseServer({"b", "a"}), "http://a/");  // b first now: 0..49, a 50..149
    // The night slot crosses midnight, so b has 50 up to 8:00 and again from 20:00.
    EXPECT_EQ(info_.servers["b"]->steps,
              (Manifests::WeightSteps{{0, 50}, {At(8), 100}, {At(20), 50}}));
    EXPECT_EQ(info_.GetFileUrl(12345), "");
    Time::Shutdown();
}

// Both servers are named by a URL beneath their location, but only a carries candeactivate. The
// upper-case URL for a shows that case is ignored.
TEST_F(ManifestTest, DeactivationNeedsTheServersConsent) {
    ASSERT_TRUE(
        Read("server=a\nlocation=http://a/\ncandeactivate=1\n"
             "server=b\nlocation=http://b/\n"
             "file=f\nsize=9\n"));
    ASSERT_TRUE(info_.LinkItems());
    const uint32_t id = Id("f");
    info_.DeactivateServer("HTTP://A/f", id);
    info_.DeactivateServer("http://b/f", id);
    EXPECT_FALSE(info_.servers["a"]->active);
    EXPECT_TRUE(info_.servers["b"]->active);
    // With a inactive, b holds the entire weight, so real random draws can give no other answer.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(info_.ChooseServer({}), "http://b/");
}

// Writes before linking, while the file still holds the names "p" and "t" and not what they stand
// for; linked items would not give back the text that was read.
TEST_F(ManifestTest, WritersGiveTextTheReaderTakesBack) {
    ASSERT_TRUE(
        Read("file=dir/a.bin\nname=a\nsize=99\nfileversion=4\nflags=2\npath=p\n"
             "transportitem=t\npriority=1\ntag=x\n"
             "serverpath=p\npath=files/\n"
             "server=s\nlocation=http://s/\n"
             "transport=t\nmd5size=16\nsplitsize=64\n"
             "file=empty\nsize=0\n"));
    // Starts as an empty string because each Write appends to what the buffer already holds.
    char buffer[4096] = "";
    for (auto& [id, file] : info_.files) file->Write(buffer, sizeof buffer);
    for (auto& [name, item] : info_.serverPaths) item->Write(buffer, sizeof buffer);
    for (auto& [name, item] : info_.servers) item->Write(buffer, sizeof buffer);
    for (auto& [name, item] : info_.transports) item->Write(buffer, sizeof buffer);
    // The file of size 0 leaves no trace in the output.
    EXPECT_EQ(std::string(buffer),
              "file=dir/a.bin\r\n\tname=a\r\n\tsize=99\r\n\tfileversion=4\r\n\tflags=2\r\n"
              "\tpath=p\r\n\ttransportitem=t\r\n\tpriority=1\r\n\ttag=x\r\n"
              "serverpath=p\r\n\tpath=files/\r\n"
              "server=s\r\n\tlocation=http://s/\r\n"
              "transport=t\r\n\tmd5size=16\r\n\tsplitsize=64\r\n");
    ManifestInfo back;
    back.baseFolder = dir_.str();
    ASSERT_TRUE(back.ReadDirectFileFromBuffer(buffer, strlen(buffer)));
    // Links although the file stands ahead of the path and transport it names, as their order in
    // the text does not matter.
    ASSERT_TRUE(back.LinkItems());
    const Manifests::FileItem* file = back.FindFile(Id("dir/a.bin"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size, 99);
    EXPECT_EQ(file->serverPath, "files/");
    ASSERT_TRUE(file->transport);
    EXPECT_EQ(file->transport->md5Size, 16);
    char small[8] = "";
    info_.servers["s"]->Write(small, sizeof small);
    // Eight bytes hold the seven characters of "server=" and the terminator; the rest is cut off.
    EXPECT_EQ(std::string(small), "server=");
    info_.servers["s"]->Write(small, 0);
}

// Covers a plain nesting, a manifest that names itself, and a loop through two files.
TEST_F(ManifestTest, NestedManifestsStopAtLoops) {
    zvtest::WriteFile(dir_ / "inner.mfil", "file=inner.bin\nsize=5\n");
    zvtest::WriteFile(dir_ / "outer.mfil", "manifest=inner.mfil\nfile=outer.bin\nsize=6\n");
    zvtest::WriteFile(dir_ / "self.mfil", "manifest=self.mfil\n");
    zvtest::WriteFile(dir_ / "ping.mfil", "manifest=pong.mfil\n");
    zvtest::WriteFile(dir_ / "pong.mfil", "manifest=ping.mfil\n");
    // The null folder keeps the fixture's base folder, and the manifest itself is found through
    // the working folder.
    EXPECT_TRUE(LoadManifest(&info_, "outer.mfil", nullptr, true));
    EXPECT_TRUE(File("inner.bin"));
    EXPECT_TRUE(File("outer.bin"));
    EXPECT_TRUE(info_.flag);
    // One digest for the outer text and one for the inner.
    EXPECT_EQ(info_.digests.size(), 2u);
    EXPECT_FALSE(info_.ReadFile("self.mfil"));
    // ping opens pong, which asks for ping again while it is still being read. That inner request
    // is refused, and the failure passes back up through both.
    EXPECT_FALSE(info_.ReadFile("ping.mfil"));
    EXPECT_TRUE(HasMessage("manifest tag failed"));
    EXPECT_FALSE(info_.ReadFile("absent.mfil"));
    EXPECT_TRUE(HasMessage("Manifests::ReadDirectFile - LoadFile failed"));
}

TEST(ManifestNames, DigestInTheName) {
    const char text[] = "file=a\n";
    const char* good = "http://h/pkg-e7473f51e2c5b744e764c4d7710994d9.mfil";  // MD5 of the text
    EXPECT_TRUE(ManifestInfo::ValidateMD5(good, text, strlen(text)));
    // Upper-case digits match too, and neither a folder nor an extension is needed.
    EXPECT_TRUE(
        ManifestInfo::ValidateMD5("pkg-E7473F51E2C5B744E764C4D7710994D9", text, strlen(text)));
    EXPECT_TRUE(ManifestInfo::ValidateMD5("http://h/plain.mfil", text, strlen(text)));
    EXPECT_TRUE(HasMessage("Warning, failed to find MD5 from http://h/plain.mfil"));
    // Only 10 characters follow the dash, so this counts as a name without a digest and not as a
    // mismatch.
    EXPECT_TRUE(ManifestInfo::ValidateMD5("http://h/p-short.mfil", text, strlen(text)));
    EXPECT_TRUE(ManifestInfo::ValidateMD5("http://h/", text, strlen(text)));
    EXPECT_TRUE(HasMessage("Warning, failed to find file name from http://h/"));
    // Leaving out the final line break is enough to change the MD5.
    EXPECT_FALSE(ManifestInfo::ValidateMD5(good, text, strlen(text) - 1));
    // Long enough to be taken for a digest but not hex, which is a failure and not a warning.
    EXPECT_FALSE(
        ManifestInfo::ValidateMD5("p-ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ", text, strlen(text)));
}

}  // namespace
}  // namespace Zelvarn::Streaming
