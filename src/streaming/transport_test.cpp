/*
 * Tests range downloads and manifest downloads against servers started on this machine. The
 * fixture writes 20,000 repeatable bytes, stores them under the served root both as a plain file
 * and as split parts with digests, and builds requests for either form. Tests then compare fetched
 * ranges with the original bytes, or damage a part or the server's answers and look for the
 * matching message on the thread's error list. The recorded retry sleeps stand in for real waiting
 * and show how often a download was tried again.
 */
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error/thread_error.h"
#include "core/hash/md5.h"
#include "storage/retry_sleep.h"
#include "stream_package.h"
#include "streaming/manifest_info.h"
#include "streaming/streaming_test_support.h"
#include "streaming/transport.h"
#include "support/download_server_support.h"
#include "support/temp_dir.h"

namespace Zelvarn::Streaming {
namespace {

constexpr size_t kDataSize = 20'000;  // 19 chunks of 1,024 and one of 544

// Global because RecordSleep is handed over as a plain function and has no fixture to write to.
std::vector<uint32_t> sleeps;
void RecordSleep(uint32_t ms) {
    sleeps.push_back(ms);
}

using TestSupport::HasMessage;
using TestSupport::NewestMessage;

class TransportTest : public ::testing::Test {
  public:
    // Rewrites the files completely, so FaultsGiveTheirFailure can call it again to undo the
    // damage of the case before.
    void SetUp() override {
        sleeps.clear();
        Storage::SetRetrySleep(RecordSleep);
        // The fixed seed gives the same bytes on every run, so a failing range can be repeated.
        data_ = TestSupport::RandomBytes(kDataSize, 7);
        zvtest::WriteFile(source_ / "data.bin", data_);
        zvtest::WriteFile(root_ / "plain/data.bin", data_);
        std::string error;
        ASSERT_TRUE(streampack::WriteParts((source_ / "data.bin").string(),
                                           (root_ / "split").string(), "data.bin", 1024, 4096,
                                           &error))
            << error;
        // These sizes must equal the 1024 and 4096 given to WriteParts above, or the computed
        // stored ranges would miss the chunks.
        transport_.md5Size = 1024;
        transport_.splitSize = 4096;
    }
    // Takes the recorder out again, so later tests do not add to this list.
    void TearDown() override { Storage::SetRetrySleep(nullptr); }

    // Differs from Plain in the transport item and the path; the part number is appended by the
    // fetch.
    Transport::Request Split(const zvtest::HttpTestServer& server) {
        Transport::Request request = Plain(server);
        request.transport = &transport_;
        request.relativePath = "split/data.bin";
        return request;
    }
    Transport::Request Plain(const zvtest::HttpTestServer& server) {
        Transport::Request request;
        request.url = server.BaseUrl() + "/";
        request.relativePath = "plain/data.bin";
        // Two attempts are enough to pass through the retry path while keeping the failing cases
        // short.
        request.maxRetry = 2;
        request.serverList = new URL::ServerList();
        request.serverList->AddUrl((server.BaseUrl() + "/").c_str());
        return request;
    }
    // Returns null when nginx is wanted but not available, which the caller must test before using
    // the server. Faults reach the loopback server alone.
    std::unique_ptr<zvtest::HttpTestServer> Start(const std::string& kind,
                                                  std::vector<std::string> faults = {}) {
        if (kind == "nginx") {
            if (!zvtest::NginxServer::Available()) return nullptr;
            return std::make_unique<zvtest::NginxServer>(root_.str());
        }
        return std::make_unique<zvtest::LoopbackDownloadServer>(ZV_DOWNLOAD_SERVER, root_.str(),
                                                                faults);
    }
    // Changes one byte of a served part.
    void Flip(const std::string& part, size_t at) {
        // Both branches change the byte. Flipping the low bit of 'a' would give a back-quote, so
        // 'b' is used to keep that digit a hex digit.
        std::string bytes = zvtest::ReadFile(root_ / "split" / part);
        bytes[at] = bytes[at] == 'a' ? 'b' : static_cast<char>(bytes[at] ^ 1);
        zvtest::WriteFile(root_ / "split" / part, bytes);
    }

    // The undivided original lies in source_, outside the served root_, so the servers offer just
    // the plain copy and the parts.
    zvtest::TempDir source_, root_;
    std::string data_;
    Manifests::TransportItem transport_{"t"};
};

TEST_F(TransportTest, StoredFormOfSplitParts) {
    // 4,096 data bytes and four digests per part.
    EXPECT_EQ(std::filesystem::file_size(root_ / "split/data.bin.0"), 4224u);
    // The last part holds 20,000 - 16,384 = 3,616 data bytes: three chunks of 1,024 and one of
    // 544, each followed by 32 digits.
    EXPECT_EQ(std::filesystem::file_size(root_ / "split/data.bin.4"), 3616u + 4 * 32);
    EXPECT_FALSE(std::filesystem::exists(root_ / "split/data.bin.5"));
    std::string stored = zvtest::ReadFile(root_ / "split/data.bin.4");
    ASSERT_TRUE(Transport::CheckChunks(stored, 1024));
    EXPECT_EQ(stored, data_.substr(4 * 4096));
    // A cut of 32 leaves room for digits but no data, and a cut of 10 not even for the digits;
    // both must be refused.
    for (size_t cut : {size_t{32}, size_t{10}}) {
        std::string tiny = zvtest::ReadFile(root_ / "split/data.bin.0").substr(0, cut);
        EXPECT_FALSE(Transport::CheckChunks(tiny, 1024));  // no data left before the digits
    }
}

class TransportRanges : public TransportTest, public ::testing::WithParamInterface<const char*> {};

// The cases cross the borders that matter: 1000+100 spans two chunks, 4000+200 two parts,
// 8190+4100 touches parts 1, 2 and 3, and 19,456+544 is exactly the short last chunk.
TEST_P(TransportRanges, RangesOfPlainAndSplitFiles) {
    auto server = Start(GetParam());
    if (!server) GTEST_SKIP() << "nginx is not installed";
    ASSERT_TRUE(server->ok());
    struct Case {
        uint64_t offset;
        uint32_t size;
    } cases[] = {{0, 100},    {1000, 100}, {4000, 200},    {8190, 4100},
                 {19990, 10}, {0, 20'000}, {5000, 15'000}, {19'456, 544}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "+" << c.size);
        for (bool split : {false, true}) {
            std::string out(c.size, 0);
            const Transport::Request request = split ? Split(*server) : Plain(*server);
            ASSERT_TRUE(Transport::Fetch(request, out.data(), kDataSize, c.offset, c.size))
                << split;
            EXPECT_EQ(out, data_.substr(c.offset, c.size)) << split;
        }
    }
    std::string out(10, 0);
    // Starts 5 bytes before the end and asks for 10, so the range check refuses it before any
    // download.
    EXPECT_FALSE(Transport::Fetch(Split(*server), out.data(), kDataSize, kDataSize - 5, 10));
}

INSTANTIATE_TEST_SUITE_P(Servers, TransportRanges, ::testing::Values("loopback", "nginx"));

// Each case damages the stored parts or the server's answers, then expects a failed fetch with its
// own message. The offset is chosen so that the fetch reads the damaged place.
TEST_F(TransportTest, FaultsGiveTheirFailure) {
    struct Case {
        const char* name;
        std::vector<std::string> faults;
        void (*damage)(TransportTest&);
        uint64_t offset;
        const char* message;
    } cases[] = {
        {"flipped data byte",
         {},
         [](TransportTest& t) { t.Flip("data.bin.1", 5); },
         4096,
         "MD5 check failed"},
        {"flipped digit",
         {},
         [](TransportTest& t) { t.Flip("data.bin.1", 1024 + 3); },
         4096,
         "MD5 check failed"},
        {"truncated part",
         {},
         [](TransportTest& t) {
             const auto part = t.root_ / "split/data.bin.1";
             // The fetch asks for a whole stored chunk of 1056 bytes, of which 1000 are left.
             std::filesystem::resize_file(part, 1000);
         },
         4096,
         "Downloaded smaller than expected"},
        {"missing part",
         {},
         [](TransportTest& t) { std::filesystem::remove(t.root_ / "split/data.bin.2"); },
         8192,
         "DownloadURL failed - File not found"},
        {"range ignored", {"* * ignore-range"}, nullptr, 5200, "Range answer does not match"},
        {"server error", {"* * status 500"}, nullptr, 0, "DownloadURL failed - http"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs the fixture's setup again because the previous case may have changed or removed a
        // part.
        SetUp();
        if (c.damage) c.damage(*this);
        auto server = Start("loopback", c.faults);
        ASSERT_TRUE(server->ok());
        // Messages stay on the thread's list between cases, so just those newer than this mark
        // count.
        const int64_t since = NewestMessage();
        std::string out(100, 0);
        EXPECT_FALSE(Transport::Fetch(Split(*server), out.data(), kDataSize, c.offset, 100));
        EXPECT_TRUE(HasMessage(std::string(c.message), since, 21));
        EXPECT_TRUE(HasMessage(server->BaseUrl(), since, 21));
    }
}

TEST_F(TransportTest, SchemesOtherThanHttp) {
    Transport::Request request;
    request.url = "file://" + (source_ / "data.bin").string();
    std::string out(300, 0);
    ASSERT_TRUE(Transport::Fetch(request, out.data(), kDataSize, 100, 300));
    EXPECT_EQ(out, data_.substr(100, 300));
    // One byte is left at this offset, so reading 300 must fail rather than return a short result.
    EXPECT_FALSE(Transport::Fetch(request, out.data(), kDataSize, kDataSize - 1, 300));
    request.url = "ftp://127.0.0.1/data.bin";
    const int64_t since = NewestMessage();
    EXPECT_FALSE(Transport::Fetch(request, out.data(), kDataSize, 0, 300));
    EXPECT_EQ(NewestMessage(), since);  // fails without a message
}

TEST_F(TransportTest, ManifestDownloadChecksTheDigestInItsName) {
    const std::string text = "file=pkg.bin\r\nsize=5\r\n";
    uint8_t digest[16];
    MD5(digest, text.data(), text.size());
    // Room for 32 digits and the final null. Each snprintf writes two digits and a null that the
    // next one overwrites.
    char hex[33];
    for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    zvtest::WriteFile(root_ / (std::string("good-") + hex + ".mfil"), text);
    // The digest in this name does not belong to the text, so the download arrives but its check
    // must fail.
    zvtest::WriteFile(root_ / "bad-0123456789abcdef0123456789abcdef.mfil", text);
    zvtest::WriteFile(root_ / "plain.mfil", text);
    auto server = Start("loopback");
    ASSERT_TRUE(server->ok());
    const std::string base = server->BaseUrl() + "/";
    struct Case {
        std::string name;
        bool ok;
        size_t sleeps;
        const char* message;
    } cases[] = {
        {std::string("good-") + hex + ".mfil", true, 0, nullptr},
        {"plain.mfil", true, 0, "Warning, failed to find MD5 from plain.mfil"},
        {"bad-0123456789abcdef0123456789abcdef.mfil", false, 10, "MD5 validation failed for bad-"},
        {"missing.mfil", false, 10, "DownloadURL failed - missing.mfil"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so the checks after the loop see the sleeps of the last one,
        // missing.mfil.
        sleeps.clear();
        ManifestInfo info;
        const int64_t since = NewestMessage();
        EXPECT_EQ(info.ReadIndirectFileFromUrl((base + c.name).c_str()), c.ok);
        EXPECT_EQ(sleeps.size(), c.sleeps);
        if (c.message) {
            EXPECT_TRUE(HasMessage(c.message, since, c.ok ? 20 : 20));
        }
        EXPECT_EQ(info.files.size(), c.ok ? 1u : 0u);
    }
    EXPECT_EQ(sleeps.front(), 100u);
    // The pause doubles from 100: ten sleeps end at 100 * 2^9 = 51,200.
    EXPECT_EQ(sleeps.back(), 51'200u);
}

TEST_F(TransportTest, PartialManifestsComeFromTheServersReadSoFar) {
    auto server = Start("loopback");
    ASSERT_TRUE(server->ok());
    const std::string location = server->BaseUrl() + "/";
    // The server line comes before manifest_partial, since the partial manifest is looked up on
    // the servers known by then.
    zvtest::WriteFile(root_ / "top.mfil", "server=s\r\nlocation=" + location +
                                              "\r\nmanifest_partial=more/part.mfil\r\n");
    zvtest::WriteFile(root_ / "more/part.mfil", "file=listed.bin\r\nsize=3\r\n");
    // Names itself as its own partial manifest, so reading it must end in failure instead of going
    // round forever.
    zvtest::WriteFile(root_ / "loop.mfil",
                      "server=s\r\nlocation=" + location + "\r\nmanifest_partial=loop.mfil\r\n");
    ManifestInfo info;
    ASSERT_TRUE(info.ReadFile((location + "top.mfil").c_str()));
    EXPECT_EQ(info.files.size(), 1u);
    // One digest for the top manifest and one for the partial it pulls in.
    EXPECT_EQ(info.digests.size(), 2u);
    ManifestInfo looping;
    EXPECT_FALSE(looping.ReadFile((location + "loop.mfil").c_str()));
}

TEST_F(TransportTest, DownloadedManifestsNameNoLocalFiles) {
    // A readable, valid manifest, so the refusal of the first case cannot come from a missing or
    // broken file.
    zvtest::WriteFile(root_ / "local.mfil", "file=x\r\nsize=1\r\n");
    const std::string local = (root_ / "local.mfil").string();
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {"manifest=" + local + "\r\n", false},
        {"server=s\r\nlocation=file:///etc/\r\n", false},
        {"server=s\r\nlocation=http://127.0.0.1:1/\r\n", true},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        zvtest::WriteFile(root_ / ("remote" + std::to_string(i) + ".mfil"), cases[i].text);
    auto server = Start("loopback");
    ASSERT_TRUE(server->ok());
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].text);
        ManifestInfo info;
        const std::string url = server->BaseUrl() + "/remote" + std::to_string(i) + ".mfil";
        EXPECT_EQ(info.ReadFile(url.c_str()), cases[i].ok);
    }
    // The same lines in a local manifest are allowed.
    zvtest::WriteFile(root_ / "top.mfil",
                      "manifest=" + local + "\r\nserver=s\r\nlocation=file:///x/\r\n");
    ManifestInfo info;
    // Reads the same kinds of line from disk, showing that the refusals above depend on where the
    // manifest came from.
    EXPECT_TRUE(info.ReadFile((root_ / "top.mfil").c_str()));
}

}  // namespace
}  // namespace Zelvarn::Streaming
