// Streaming a package from loopback servers: the walk of the setup flow, the layer's face in
// the file API, resumption after a killed run, and fail-over between servers.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/error/thread_error.h"
#include "core/file/file.h"
#include "core/hash/md5.h"
#include "storage/block_pool.h"
#include "storage/retry_sleep.h"
#include "stream_package.h"
#include "streaming/manifest_info.h"
#include "streaming/queue.h"
#include "streaming/streaming.h"
#include "streaming/streaming_test_support.h"
#include "support/clock_fake.h"
#include "support/dns_fake.h"
#include "support/download_server_support.h"
#include "support/temp_dir.h"

// POSIX leaves it to the program to declare environ; the resumption test copies it into its
// child's environment.
extern char** environ;

namespace Zelvarn::Streaming {
namespace {

// Data bytes per stored block. In the served parts each block is followed by 32 digest characters,
// so it takes 16416 bytes there.
constexpr uint64_t kBlock = 16384;
// 3158073 bytes, which is 192 full blocks and a last one of 12345 bytes, so both a short block and
// a short fourth part occur.
constexpr size_t kPackageSize = 3 * 1024 * 1024 + 12'345;

void NoSleep(uint32_t) {}

// Uses the system's md5sum tool, so comparing with Md5Hex also checks the MD5 of core/hash against
// a second implementation. A failed start or short output gives an empty string, which equals no
// digest.
std::string Md5Sum(const std::string& path) {
    std::string command = "md5sum '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    char out[33] = {};
    if (pipe) {
        if (fread(out, 1, 32, pipe) != 32) out[0] = 0;
        pclose(pipe);
    }
    return out;
}

std::string Md5Hex(const std::string& bytes) {
    uint8_t digest[16];
    MD5(digest, bytes.data(), bytes.size());
    char hex[33];
    for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

// Stored bytes asked of each part, from the loopback server's log: part -> [start, end] list.
std::map<std::string, std::vector<std::pair<uint64_t, uint64_t>>> PartRanges(
    const std::vector<zvtest::LoggedRequest>& log) {
    std::map<std::string, std::vector<std::pair<uint64_t, uint64_t>>> ranges;
    for (const zvtest::LoggedRequest& r : log) {
        unsigned long long a = 0, b = 0;
        // Manifest downloads are not part data, and requests without a closed range fail the
        // sscanf and are left out too. Both ends of a range are inclusive.
        if (r.path.find(".mfil") != std::string::npos) continue;
        if (sscanf(r.range.c_str(), "bytes=%llu-%llu", &a, &b) == 2)
            ranges[r.path].emplace_back(a, b);
    }
    return ranges;
}

class Streamed : public ::testing::Test {
  protected:
    void SetUp() override {
        Storage::SetRetrySleep(NoSleep);
        package_ = TestSupport::RandomBytes(kPackageSize, 11);
        zvtest::WriteFile(source_ / "pkg.bin", package_);
    }
    void TearDown() override {
        // The stream has to be closed while the layer still exists, since shutting down frees its
        // open files. Tests that closed it themselves set stream_ to null, and a second
        // ShutdownStreaming returns at once.
        if (stream_) File::Close(stream_);
        ShutdownStreaming();
        Storage::SetRetrySleep(nullptr);
    }

    // Parts in each tree (one per server), and the manifest naming every server.
    std::string Package(const std::vector<const zvtest::HttpTestServer*>& servers,
                        const std::vector<zvtest::TempDir*>& trees) {
        std::vector<std::string> locations;
        for (const auto* server : servers) locations.push_back(server->BaseUrl() + "/");
        return Package(locations, servers[0]->BaseUrl(), trees);
    }
    // The manifest URL is taken from manifestBase.
    std::string Package(const std::vector<std::string>& locations, const std::string& manifestBase,
                        const std::vector<zvtest::TempDir*>& trees) {
        streampack::PackageOptions options;
        options.locations = locations;
        std::string plain, digest, error;
        // Writes the same package into each tree, so the servers can replace one another. The
        // manifest's file name is taken from the last digest path and joined to manifestBase.
        for (zvtest::TempDir* tree : trees)
            EXPECT_TRUE(streampack::WritePackage({{"pkg.bin", (source_ / "pkg.bin").string()}},
                                                 tree->str(), options, &plain, &digest, &error))
                << error;
        return manifestBase + "/" + std::filesystem::path(digest).filename().string();
    }

    // On failure the thread's pending error messages become test failures, which tells why
    // initialization or the open gave up.
    bool Start(const std::string& manifestUrl) {
        if (InitializeStreaming(manifestUrl.c_str(), work_.str().c_str()) &&
            File::Open((work_ / "pkg.bin").c_str(), File::kOpenReadExisting, &stream_))
            return true;
        for (const File::ErrorMessage* m = File::GetThreadError()->messages; m; m = m->next)
            ADD_FAILURE() << m->text;
        return false;
    }

    // The setup flow's walk: 16 KiB steps, each missing one fetched.
    bool Walk() {
        // The last step starts at 3145728 and is cut to 12345 bytes. Blocks already on disk are
        // skipped, which is what lets the resumption test count new requests.
        for (uint64_t offset = 0; offset < kPackageSize; offset += kBlock) {
            const uint64_t length = std::min<uint64_t>(kBlock, kPackageSize - offset);
            if (IsRangeLocal(stream_, offset, length) == 1) continue;
            if (!FetchRange(stream_, offset, length, nullptr, 0)) return false;
            if (IsRangeLocal(stream_, offset, length) != 1) return false;
        }
        return true;
    }

    std::string ReadAll() {
        std::string out(kPackageSize, 0);
        if (!File::ReadAtAll(static_cast<uint32_t>(kPackageSize), stream_, out.data(), 0))
            return {};
        return out;
    }

    // source_ holds the original file, tree_ the served parts and manifest, work_ the folder in
    // which the package is opened.
    zvtest::TempDir source_, tree_, work_;
    std::string package_;
    File::StreamRecord* stream_ = nullptr;
};

class StreamedFrom : public Streamed, public ::testing::WithParamInterface<const char*> {
  protected:
    // Null when nginx is asked for and not installed.
    static std::unique_ptr<zvtest::HttpTestServer> Serve(const std::string& kind,
                                                         const zvtest::TempDir& root) {
        if (kind == "nginx") {
            if (!zvtest::NginxServer::Available()) return nullptr;
            return std::make_unique<zvtest::NginxServer>(root.str());
        }
        return std::make_unique<zvtest::LoopbackDownloadServer>(ZV_DOWNLOAD_SERVER, root.str());
    }
};

TEST_P(StreamedFrom, WalkInBlockStepsGivesTheSourceAndAsksEachByteOnce) {
    std::unique_ptr<zvtest::HttpTestServer> server;
    zvtest::LoopbackDownloadServer* loopback = nullptr;
    if (std::string(GetParam()) == "nginx") {
        if (!zvtest::NginxServer::Available()) GTEST_SKIP() << "nginx is not installed";
        server = std::make_unique<zvtest::NginxServer>(tree_.str());
    } else {
        auto own =
            std::make_unique<zvtest::LoopbackDownloadServer>(ZV_DOWNLOAD_SERVER, tree_.str());
        // Kept beside the base pointer because the loopback server's request log is read at the
        // end; it stays valid as long as server owns the object.
        loopback = own.get();
        server = std::move(own);
    }
    ASSERT_TRUE(server->ok());
    ASSERT_TRUE(Start(Package({server.get()}, {&tree_})));
    ASSERT_TRUE(Walk());
    const std::string result = ReadAll();
    EXPECT_EQ(Md5Hex(result), Md5Sum((source_ / "pkg.bin").string()));
    File::Close(stream_);
    stream_ = nullptr;
    ShutdownStreaming();
    // In the single-file layout the partial file keeps more bytes after the data, so only the
    // first kPackageSize bytes are compared.
    EXPECT_EQ(Md5Hex(zvtest::ReadFile(work_ / "pkg.bin").substr(0, kPackageSize)),
              Md5Hex(package_));
    if (!loopback) return;
    // Every stored byte of every part was asked exactly once.
    const auto ranges = PartRanges(loopback->Requests());
    uint64_t asked = 0;
    for (const auto& [part, list] : ranges) {
        std::set<uint64_t> starts;
        for (const auto& [a, b] : list) {
            EXPECT_TRUE(starts.insert(a).second) << part << " " << a;
            asked += b - a + 1;
        }
    }
    // 193 chunks, so 3158073 + 32 * 193 = 3164249 stored bytes. The sum would be smaller with a
    // gap and larger with an overlap.
    const uint64_t chunks = (kPackageSize + kBlock - 1) / kBlock;
    EXPECT_EQ(asked, kPackageSize + 32 * chunks);
    EXPECT_EQ(ranges.size(), 4u);  // three whole parts of 1 MiB and a short one
}

TEST_F(Streamed, TheLayersFaceInTheFileApi) {
    zvtest::LoopbackDownloadServer server(ZV_DOWNLOAD_SERVER, tree_.str());
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(InitializeStreaming(Package({&server}, {&tree_}).c_str(), work_.str().c_str()));
    const std::string path = (work_ / "pkg.bin").string();

    // Listed before anything is on disk, with the manifest's size.
    std::vector<std::pair<std::string, bool>> names;
    File::ForEachFile(
        work_.str().c_str(), &names,
        [](const File::DirectoryEntry* e) {
            static_cast<std::vector<std::pair<std::string, bool>>*>(e->context)
                ->emplace_back(e->name, e->isFolder);
            return true;
        },
        false);
    EXPECT_EQ(names, (std::vector<std::pair<std::string, bool>>{{"pkg.bin", false}}));
    File::FileInfo info{};
    ASSERT_TRUE(File::GetInfo(path.c_str(), &info));
    EXPECT_EQ(info.size, kPackageSize);
    EXPECT_EQ(File::GetKind(path.c_str()), File::kKindFile);
    EXPECT_TRUE(IsStreamedFile(path.c_str()));

    ASSERT_TRUE(File::Open(path.c_str(), File::kOpenReadExisting, &stream_));
    File::StreamRecord* again = nullptr;
    ASSERT_TRUE(File::Open(path.c_str(), File::kOpenReadExisting, &again));
    EXPECT_EQ(again, stream_);  // one shared record
    EXPECT_TRUE(File::Close(again));
    EXPECT_TRUE(IsStreamingStream(stream_));

    ASSERT_TRUE(File::GetInfo(path.c_str(), &info));
    EXPECT_EQ(info.size, kPackageSize);  // not the partial file's length on disk
    EXPECT_EQ(File::GetStreamInfo(stream_)->size, kPackageSize);
    char byte = 0;
    EXPECT_FALSE(File::Read(1, stream_, &byte));  // no reads at a position
    uint32_t count = 1;
    EXPECT_FALSE(File::WriteAt(&count, stream_, &byte, 0));
    std::string middle(1000, 0);
    // Nothing has called FetchRange yet, so the read itself has to bring the data in. Offset
    // 2000000 lies 1152 bytes into block 122, and the 1000 bytes end inside it.
    ASSERT_TRUE(File::ReadAtAll(1000, stream_, middle.data(), 2'000'000));
    EXPECT_EQ(middle, package_.substr(2'000'000, 1000));

    File::OpParams del{};
    del.opcode = File::kOpDelete;
    del.path = path.c_str();
    EXPECT_TRUE(File::DispatchFromTop(&del));
    EXPECT_TRUE(std::filesystem::exists(path));  // nothing deleted

    // A plain stream beside it passes through the layer.
    zvtest::WriteFile(work_ / "plain.txt", "plain");
    File::StreamRecord* plain = nullptr;
    ASSERT_TRUE(File::Open((work_ / "plain.txt").c_str(), File::kOpenReadExisting, &plain));
    EXPECT_FALSE(IsStreamingStream(plain));
    EXPECT_EQ(IsRangeLocal(plain, 0, 5), 1u);
    // 9 is no status FetchRange writes, so reading 0 afterwards proves the field was set.
    FetchStatus status{1, 2, 9};
    EXPECT_TRUE(FetchRange(plain, 0, 5, &status, 0));
    EXPECT_EQ(status.status, 0u);
    EXPECT_FALSE(MarkRangeRemote(plain, 0, 5));
    File::Close(plain);

    EXPECT_EQ(IsRangeLocal(stream_, 0, 0), 1u);
    ASSERT_TRUE(FetchRange(stream_, 0, 100, &status, 0));
    EXPECT_EQ(status.status, 0u);
    EXPECT_TRUE(MarkRangeRemote(stream_, 0, 100));
    EXPECT_EQ(IsRangeLocal(stream_, 0, 100), 0u);
}

// No stream or server is needed: IsRangeLocal returns 1 before touching its null stream, and
// FetchRange fails because there is no queue.
TEST_F(Streamed, FetchRangeWithStreamingOff) {
    EXPECT_FALSE(IsStreamingOn());
    EXPECT_EQ(IsRangeLocal(nullptr, 0, 100), 1u);
    EXPECT_FALSE(FetchRange(nullptr, 0, 100, nullptr, 0));
    EXPECT_FALSE(IsStreamedFile("pkg.bin"));
}

TEST_P(StreamedFrom, SplitLayoutThroughTheLayer) {
    auto server = Serve(GetParam(), tree_);
    if (!server) GTEST_SKIP() << "nginx is not installed";
    ASSERT_TRUE(server->ok());
    ASSERT_TRUE(
        InitializeStreaming(Package({server.get()}, {&tree_}).c_str(), work_.str().c_str()));
    ASSERT_TRUE(File::Open((work_ / "pkg.bin").c_str(),
                           File::kOpenReadExisting | File::kOpenSplitPartial, &stream_));
    ASSERT_TRUE(Walk());
    EXPECT_EQ(ReadAll(), package_);
    File::Close(stream_);
    stream_ = nullptr;
    ShutdownStreaming();
    // With kOpenSplitPartial the data file has exactly the package's bytes, so it is compared
    // whole, unlike in the single-file case; the bookkeeping goes to a .meta file beside it.
    EXPECT_EQ(zvtest::ReadFile(work_ / "pkg.bin"), package_);
    EXPECT_EQ(zvtest::ReadFile(work_ / "pkg.bin.meta").substr(0, 8), "PARTIAL1");
}

TEST_P(StreamedFrom, ABlockDamagedOnOneServerComesFromTheOther) {
    zvtest::TempDir treeB;
    auto a = Serve(GetParam(), tree_);
    if (!a) GTEST_SKIP() << "nginx is not installed";
    auto b = Serve(GetParam(), treeB);
    ASSERT_TRUE(a->ok() && b->ok());
    // The damage is done after both trees are written, and only in tree_, so treeB keeps an intact
    // copy of each block.
    const std::string manifest = Package({a.get(), b.get()}, {&tree_, &treeB});
    std::string part = zvtest::ReadFile(tree_ / "pkg.bin.2");
    // Stored blocks are 16416 bytes apart. 7 * 16416 + 1 = 114913 hits the data of one block, and
    // 9 * 16416 + 16384 + 5 = 164133 hits the digest characters of another, so either kind of
    // mismatch must send the fetch to the other server.
    part[7 * (kBlock + 32) + 1] ^= 0x01;  // a data byte of block 71
    part[9 * (kBlock + 32) + kBlock + 5] =
        part[9 * (kBlock + 32) + kBlock + 5] == '0' ? '1' : '0';  // a digit
    zvtest::WriteFile(tree_ / "pkg.bin.2", part);
    ASSERT_TRUE(InitializeStreaming(manifest.c_str(), work_.str().c_str()));
    ASSERT_TRUE(File::Open((work_ / "pkg.bin").c_str(), File::kOpenReadExisting, &stream_));
    // Initialization shuffles the servers, so the damaged one may or may not be asked first; the
    // result must be the same either way.
    ASSERT_TRUE(Walk());
    EXPECT_EQ(ReadAll(), package_);
}

// Each TEST_P above runs twice; the nginx run is skipped where nginx is not installed.
INSTANTIATE_TEST_SUITE_P(Servers, StreamedFrom, ::testing::Values("loopback", "nginx"));

TEST_F(Streamed, ServerDyingMidTransferLeavesTheRestToTheOther) {
    zvtest::TempDir treeA, treeB;
    // A rule names a path pattern, the request numbers it covers and the action: the fourth
    // request is reset after 5000 bytes and later ones are refused. The requests before that still
    // work, which the manifest download from this first server needs.
    zvtest::LoopbackDownloadServer a(ZV_DOWNLOAD_SERVER, treeA.str(),
                                     {"* 4 reset-after 5000", "* 5- refuse"}, "127.0.0.2");
    zvtest::LoopbackDownloadServer b(ZV_DOWNLOAD_SERVER, treeB.str(), {}, "127.0.0.3");
    ASSERT_TRUE(a.ok() && b.ok());
    ASSERT_TRUE(Start(Package({&a, &b}, {&treeA, &treeB})));
    ASSERT_TRUE(Walk());
    EXPECT_EQ(ReadAll(), package_);
    EXPECT_FALSE(PartRanges(b.Requests()).empty());
}

TEST_F(Streamed, ADownloadedManifestWithoutAServerReadsNoLocalFile) {
    // No server gives a location, so the URL would be the server path and name alone.
    zvtest::WriteFile(source_ / "secret.txt", "local bytes");
    zvtest::WriteFile(tree_ / "evil.mfil", "version=2\r\nserverpath=p\r\npath=file://" +
                                               source_.str() +
                                               "/\r\nfile=got.bin\r\nname=secret.txt\r\n"
                                               "size=11\r\npath=p\r\n");
    zvtest::LoopbackDownloadServer server(ZV_DOWNLOAD_SERVER, tree_.str());
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(
        InitializeStreaming((server.BaseUrl() + "/evil.mfil").c_str(), work_.str().c_str()));
    ASSERT_TRUE(File::Open((work_ / "got.bin").c_str(), File::kOpenReadExisting, &stream_));
    std::string out(11, 0);
    EXPECT_FALSE(File::ReadAtAll(11, stream_, out.data(), 0));
    EXPECT_NE(out, "local bytes");
}

TEST_F(Streamed, OneHostNameResolvesToSeveralServers) {
    zvtest::TempDir treeB;
    // The second address's port can be taken by someone else: try a few.
    std::unique_ptr<zvtest::LoopbackDownloadServer> first, second;
    // One URL carries one port, so both servers must listen on the same one at different
    // addresses. Starting the first again in each round can give another port to try.
    for (int attempt = 0; attempt < 5 && !(second && second->ok()); ++attempt) {
        first = std::make_unique<zvtest::LoopbackDownloadServer>(
            ZV_DOWNLOAD_SERVER, tree_.str(),
            std::vector<std::string>{"/pkg.bin.1 1 reset-after 5000", "/pkg.bin.1 2- refuse"},
            "127.0.0.2");
        ASSERT_TRUE(first->ok());
        second = std::make_unique<zvtest::LoopbackDownloadServer>(ZV_DOWNLOAD_SERVER, treeB.str(),
                                                                  std::vector<std::string>{},
                                                                  "127.0.0.3", first->port());
    }
    ASSERT_TRUE(second->ok());
    zvtest::LoopbackDownloadServer& a = *first;
    zvtest::LoopbackDownloadServer& b = *second;
    zvtest::FakeResolver resolver;
    resolver.table["cdn.test"] = {"127.0.0.2", "127.0.0.3"};
    const std::string location = "http://cdn.test:" + std::to_string(a.port()) + "/";
    ASSERT_TRUE(Start(Package({location}, a.BaseUrl(), {&tree_, &treeB})));
    ASSERT_TRUE(Walk());
    EXPECT_EQ(ReadAll(), package_);
    // A cannot give part 1; the same name's other address does.
    EXPECT_FALSE(PartRanges(b.Requests())["/pkg.bin.1"].empty());
    // Dropping the 7 characters of the scheme and the final slash leaves host and port: for port
    // 8080, 21 - 8 = 13 characters, cdn.test:8080. The logged host is still the name, not the
    // address that was connected to.
    for (const zvtest::LoggedRequest& r : b.Requests())
        EXPECT_EQ(r.host, location.substr(7, location.size() - 8));
}

TEST_F(Streamed, AllServersRefusingFailsTheFetch) {
    // Only part 0 is refused, so the manifest still downloads and the file opens. Each refused
    // attempt wakes FetchRange with the range still missing, and its fourth wake abandons the
    // request.
    zvtest::LoopbackDownloadServer a(ZV_DOWNLOAD_SERVER, tree_.str(), {"/pkg.bin.0 * refuse"},
                                     "127.0.0.2");
    zvtest::LoopbackDownloadServer b(ZV_DOWNLOAD_SERVER, tree_.str(), {"/pkg.bin.0 * refuse"},
                                     "127.0.0.3");
    ASSERT_TRUE(a.ok() && b.ok());
    ASSERT_TRUE(Start(Package({&a, &b}, {&tree_})));
    FetchStatus status{};
    EXPECT_FALSE(FetchRange(stream_, 0, kBlock, &status, 0));
    EXPECT_EQ(status.status, 1u);  // abandoned after four failed attempts
    EXPECT_EQ(IsRangeLocal(stream_, 0, kBlock), 0u);
}

TEST_F(Streamed, AFetchWithEveryPoolBlockTakenFailsInTime) {
    zvtest::LoopbackDownloadServer server(ZV_DOWNLOAD_SERVER, tree_.str());
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(Start(Package({&server}, {&tree_})));
    // 127 and 1 together empty the pool, so the queue has no block to receive data in.
    const Storage::BlockPool::Run a = Storage::BlockPool::Allocate(127);
    const Storage::BlockPool::Run b = Storage::BlockPool::Allocate(1);
    ASSERT_TRUE(a && b);
    const auto start = std::chrono::steady_clock::now();
    FetchStatus status{};
    EXPECT_FALSE(FetchRange(stream_, 0, 4 * kBlock, &status, 0));
    EXPECT_EQ(status.status, 1u);
    // Each failed step waits for a block to come free before the next: four wakes, no spin.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_TRUE(PartRanges(server.Requests()).empty());
    Storage::BlockPool::Release(a);
    Storage::BlockPool::Release(b);
    // The same range succeeds once blocks are back, so the abandoned request left nothing behind
    // that holds up a new one.
    EXPECT_TRUE(FetchRange(stream_, 0, 4 * kBlock, &status, 0));
    EXPECT_EQ(status.status, 0u);
}

TEST_F(Streamed, ShuttingDownWakesAWaitingFetch) {
    zvtest::LoopbackDownloadServer server(ZV_DOWNLOAD_SERVER, tree_.str());
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(Start(Package({&server}, {&tree_})));
    auto* queue = dynamic_cast<BasicQueue*>(GetStreamingQueue());
    ASSERT_TRUE(queue);
    queue->Pause();
    // Waits until the fetch below has queued its request, so that shutdown meets a waiter.
    // FetchRange uses the stream only before it pushes, which is why it can be closed here
    // meanwhile.
    std::thread stopper([&] {
        while (queue->Size() == 0) std::this_thread::yield();
        File::Close(stream_);
        stream_ = nullptr;
        ShutdownStreaming();
    });
    FetchStatus status{};
    // Paused, the request would wait four hours; shutting down abandons it at once.
    EXPECT_FALSE(FetchRange(stream_, 0, kBlock, &status, 0));
    EXPECT_EQ(status.status, 1u);
    // Joined before the test ends, since the thread writes stream_, which TearDown reads.
    stopper.join();
    EXPECT_TRUE(PartRanges(server.Requests()).empty());
}

TEST_F(Streamed, ShuttingDownCutsARunningTransfer) {
    // The server starts the answer and then stalls in the middle of its body.
    zvtest::LoopbackDownloadServer server(ZV_DOWNLOAD_SERVER, tree_.str(),
                                          {"/pkg.bin.0 * stall-after 100 60000"});
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(Start(Package({&server}, {&tree_})));
    FetchStatus status{};
    // Starts as true so that only a result written by the fetch can satisfy the check below.
    bool fetched = true;
    std::thread fetcher([&] { fetched = FetchRange(stream_, 0, kBlock, &status, 0); });
    const auto asked = std::chrono::steady_clock::now();
    // Waits up to 20 seconds for the part request to reach the server's log, so that shutdown cuts
    // a transfer already under way.
    while (PartRanges(server.Requests()).empty() &&
           std::chrono::steady_clock::now() - asked < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(PartRanges(server.Requests()).empty());
    const auto start = std::chrono::steady_clock::now();
    ShutdownStreaming();
    stream_ = nullptr;  // freed with the layer's open files
    // Without a cut, shutting down would wait out every attempt's 10 s idle time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // fetched and status may be read only once the thread that writes them has ended.
    fetcher.join();
    EXPECT_FALSE(fetched);
    EXPECT_EQ(status.status, 1u);
    EXPECT_EQ(PartRanges(server.Requests())["/pkg.bin.0"].size(), 1u);  // no retry
}

// Resumption: a child run is killed, then a new run asks only for what is missing on disk.
const char* ChildEnv(const char* name) {
    return getenv(name);
}

// Not a test of its own: the resumption test starts this binary again with the ZV_CHILD_ variables
// set and kills it once the ready file exists.
TEST(ResumptionChild, DownloadsThenWaitsToBeKilled) {
    const char* manifest = ChildEnv("ZV_CHILD_MANIFEST");
    if (!manifest) GTEST_SKIP() << "runs only as the child of the resumption test";
    const std::string work = ChildEnv("ZV_CHILD_WORK");
    const int blocks = atoi(ChildEnv("ZV_CHILD_BLOCKS"));
    const bool flush = atoi(ChildEnv("ZV_CHILD_FLUSH")) != 0;
    // The clock is under the test's control, so without the flush flag the presence bits are not
    // written during the run; with it, the jump before the last block makes that block's write
    // flush them.
    zvtest::FakeClock clock;
    ASSERT_TRUE(InitializeStreaming(manifest, work.c_str()));
    File::StreamRecord* stream = nullptr;
    ASSERT_TRUE(File::Open((work + "/pkg.bin").c_str(), File::kOpenReadExisting, &stream));
    for (int i = 0; i < blocks; ++i) {
        // The presence bits go to disk with the first write 28 seconds after the last flush.
        if (flush && i == blocks - 1) clock.counter += 290'000'000;
        ASSERT_TRUE(FetchRange(stream, i * kBlock, kBlock, nullptr, 0));
    }
    zvtest::WriteFile(work + "/ready", "1");
    // Never returns, so no shutdown or close can write the presence bits before the kill.
    for (;;) pause();
}

TEST_F(Streamed, AKilledRunLeavesOnlyFlushedPresenceBehind) {
    for (bool flush : {true, false}) {
        SCOPED_TRACE(flush ? "killed after a flush" : "killed before any flush");
        // A new folder and server for each round, so neither files on disk nor logged requests
        // carry over.
        zvtest::TempDir work;
        zvtest::LoopbackDownloadServer server(ZV_DOWNLOAD_SERVER, tree_.str());
        ASSERT_TRUE(server.ok());
        const std::string manifest = Package({&server}, {&tree_});
        const int blocks = 20;
        const std::string filter = "--gtest_filter=ResumptionChild.DownloadsThenWaitsToBeKilled";
        // envp holds pointers into these strings, so the array has to live until the spawn.
        const std::string env[] = {"ZV_CHILD_MANIFEST=" + manifest, "ZV_CHILD_WORK=" + work.str(),
                                   "ZV_CHILD_BLOCKS=" + std::to_string(blocks),
                                   std::string("ZV_CHILD_FLUSH=") + (flush ? "1" : "0")};
        std::vector<char*> envp;
        for (char** e = environ; *e; ++e) envp.push_back(*e);
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        // On Linux /proc/self/exe names the running test binary, so the child is the same program,
        // limited by the filter to one test.
        char self[] = "/proc/self/exe";
        char* argv[] = {self, const_cast<char*>(filter.c_str()), nullptr};
        pid_t child = -1;
        ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
        bool ready = false;
        for (int i = 0; i < 3000 && !ready; ++i) {
            ready = std::filesystem::exists(work / "ready");
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // SIGKILL can't be caught, so nothing is tidied up. Killing and reaping come before the
        // assertion, so a child that never got ready is not left running.
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        ASSERT_TRUE(ready);
        const size_t before = PartRanges(server.Requests())["/pkg.bin.0"].size();
        EXPECT_EQ(before, static_cast<size_t>(blocks));

        ASSERT_TRUE(InitializeStreaming(manifest.c_str(), work.str().c_str()));
        ASSERT_TRUE(File::Open((work / "pkg.bin").c_str(), File::kOpenReadExisting, &stream_));
        EXPECT_EQ(IsRangeLocal(stream_, 0, (blocks - 1) * kBlock), flush ? 1u : 0u);
        ASSERT_TRUE(Walk());
        EXPECT_EQ(ReadAll(), package_);
        const uint64_t chunks = (kPackageSize + kBlock - 1) / kBlock;
        // The log spans both runs, so the child's 20 requests are subtracted: 173 new ones remain
        // after a flush and all 193 without.
        size_t asked = 0;
        for (const auto& [part, list] : PartRanges(server.Requests())) asked += list.size();
        // After a flush only the missing blocks are asked again; without one, all of them.
        EXPECT_EQ(asked - blocks, flush ? chunks - blocks : chunks);
        File::Close(stream_);
        stream_ = nullptr;
        // InitializeStreaming returns early while streaming is on, so the next round needs a full
        // shutdown first.
        ShutdownStreaming();
    }
}

}  // namespace
}  // namespace Zelvarn::Streaming
