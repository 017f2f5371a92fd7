/*
 * Checks the fail-over between list entries with servers on the loopback address and, for one
 * timing case, with a scripted HTTP client. Tests with two entries fill the list, fix the seed for
 * the shuffle and then call DownloadURLMultiServer with a recorder that notes the callbacks. The
 * recorder shows what the caller got, the servers' logs show what was asked, and the entries'
 * counters show how an attempt was judged. Those counters can change on a worker thread after the
 * caller has its result, so late ones are polled under the list's lock.
 */
#include "url/download_url_multi_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/http_client.h"
#include "support/dns_fake.h"
#include "support/download_recorder_support.h"
#include "support/download_server_support.h"
#include "support/temp_dir.h"
#include "url/server_list.h"

namespace Zelvarn::URL {
namespace {

using namespace std::chrono_literals;
using zvtest::RecordingDownload;

// A seed whose first n values of rand() % 100 strictly fall, so the shuffle of untried
// entries keeps the order they were added in.
void SeedKeepingOrder(size_t n) {
    // The start value 100 lets the first number pass; after that, 70 then 20 is accepted, while 20
    // then 70 or 20 then 20 moves on to the next seed. Call this right before the download, since
    // another rand() in between would shift the sequence, and with a small n: no more than 100
    // values below 100 can strictly fall.
    for (unsigned seed = 1;; ++seed) {
        std::srand(seed);
        int previous = 100;
        bool falling = true;
        for (size_t i = 0; i < n && falling; ++i) {
            int value = std::rand() % 100;
            falling = value < previous;
            previous = value;
        }
        if (falling) {
            // Set a second time because the trial has already used up the numbers that the shuffle
            // needs.
            std::srand(seed);
            return;
        }
    }
}

// Holds one reference from construction to destruction, so the entries can still be read after
// DownloadURLMultiServer has dropped its own. The index follows the list's present order, which is
// the order of adding only while the shuffle keeps it.
struct ListReference {
    ServerList* list = new ServerList();
    ListReference() { list->AddRef(); }
    ~ListReference() { Lock::RefCounted::Release(list); }
    ServerEntry& operator[](size_t i) { return *list->entries[i]; }
};

class MultiServer : public ::testing::Test {
  protected:
    // Each server has its own folder, so a body shows where it came from.
    std::unique_ptr<zvtest::LoopbackDownloadServer> Serve(const zvtest::TempDir& root, char fill,
                                                          std::vector<std::string> faults = {}) {
        zvtest::WriteFile(root / "pkg" / "file.bin", std::string(50000, fill));
        auto server = std::make_unique<zvtest::LoopbackDownloadServer>(ZV_DOWNLOAD_SERVER,
                                                                       root.str(), faults);
        EXPECT_TRUE(server->ok());
        return server;
    }

    // Polls for about 10 seconds at most, 1,000 rounds of 10 ms, and tests the condition before
    // the first sleep. A condition that locks the list does so inside its own call, so the lock is
    // free during the sleep and the worker can update the counters.
    template <typename Condition>
    static bool WaitUntil(Condition condition) {
        for (int i = 0; i < 1000; ++i) {
            if (condition()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    zvtest::TempDir rootA_, rootB_;
};

TEST_F(MultiServer, AStalledEntryHandsOverToTheNext) {
    // The answer comes 500 ms after the 1,000 ms wait has run out, so the first entry is detached
    // with one stall and the second is started.
    auto a = Serve(rootA_, 'A', {"/pkg/file.bin * delay 1500"});
    auto b = Serve(rootB_, 'B');
    ListReference list;
    list.list->AddUrl((a->BaseUrl() + "/pkg").c_str());
    list.list->AddUrl((b->BaseUrl() + "/pkg/").c_str());
    SeedKeepingOrder(2);

    RecordingDownload download;
    ASSERT_TRUE(DownloadURLMultiServer(list.list, "/file.bin", &download));
    ASSERT_TRUE(download.WaitForCompletion());
    EXPECT_EQ(download.Result(), kDownloadDone);
    EXPECT_TRUE(download.Body() == std::string(50000, 'B'));

    ServerEntry* first = list.list->Find((a->BaseUrl() + "/pkg").c_str());
    ServerEntry* second = list.list->Find((b->BaseUrl() + "/pkg/").c_str());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->stalls, 1);
    EXPECT_EQ(first->attempts, 1);
    EXPECT_EQ(second->attempts, 1);
    EXPECT_EQ(second->stalls, 0);
    EXPECT_EQ(second->speed.count, 1u);

    // The first server answers late; its download ends unheard by the caller.
    ASSERT_TRUE(WaitUntil([&] {
        CriticalSectionLock hold(&list.list->lock);
        // Either ending is accepted here, so a late download that failed shows up in the failures
        // check below and not as a time-out of the poll.
        return first->responseTime.count == 1 && first->speed.count + first->failures >= 1;
    }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(download.Completions(), 1);
    EXPECT_TRUE(download.Body() == std::string(50000, 'B'));
    EXPECT_EQ(first->failures, 0);
    // Both entries asked for the joined path.
    ASSERT_EQ(a->Requests().size(), 1u);
    EXPECT_EQ(a->Requests()[0].path, "/pkg/file.bin");
    ASSERT_EQ(b->Requests().size(), 1u);
    EXPECT_EQ(b->Requests()[0].path, "/pkg/file.bin");
}

TEST_F(MultiServer, AQuickEntryIsUsedAlone) {
    auto a = Serve(rootA_, 'A', {"/pkg/file.bin * delay 200"});
    auto b = Serve(rootB_, 'B');
    ListReference list;
    list.list->AddUrl((a->BaseUrl() + "/pkg/").c_str());
    list.list->AddUrl((b->BaseUrl() + "/pkg/").c_str());
    SeedKeepingOrder(2);
    RecordingDownload download;
    download.wantsWait = true;
    ASSERT_TRUE(DownloadURLMultiServer(list.list, "file.bin", &download));
    // No WaitForCompletion is needed: with wantsWait set, the call returns only after the one
    // Wait, when the result is already there.
    EXPECT_EQ(download.Waits(), 1);
    EXPECT_EQ(download.Completions(), 1);
    EXPECT_TRUE(download.Body() == std::string(50000, 'A'));
    EXPECT_EQ(list[0].stalls + list[1].stalls, 0);
    EXPECT_TRUE(b->Requests().empty());
}

TEST_F(MultiServer, ResultsCountAsFailuresOrNot) {
    zvtest::WriteFile(rootA_ / "pkg" / "short.bin", std::string(50000, 'A'));
    zvtest::WriteFile(rootA_ / "pkg" / "dies.bin", std::string(50000, 'A'));
    auto a = Serve(rootA_, 'A',
                   {"/pkg/short.bin * close-after 1000", "/pkg/dies.bin * stall-after 1000 200",
                    "/pkg/dies.bin * reset-after 1000"});
    struct Case {
        const char* path;
        uint32_t result;
        double failures;
    } cases[] = {
        {"dies.bin", kDownloadFailed, 1},       // the server went away mid-body
        {"short.bin", kDownloadIncomplete, 0},  // an orderly close before the end
        {"missing.bin", kDownloadNotFound, 1},
    };
    for (const Case& c : cases) {
        // A new list for each case starts the counters at zero. Its single entry is also the last
        // one, so no stall wait takes part.
        ListReference list;
        list.list->AddUrl((a->BaseUrl() + "/pkg/").c_str());
        RecordingDownload download;
        ASSERT_TRUE(DownloadURLMultiServer(list.list, c.path, &download)) << c.path;
        ASSERT_TRUE(download.WaitForCompletion()) << c.path;
        EXPECT_EQ(download.Result(), c.result) << c.path;
        // The proxy counts after it forwarded the result.
        EXPECT_TRUE(WaitUntil([&] {
            CriticalSectionLock hold(&list.list->lock);
            return list[0].failures == c.failures;
        })) << c.path;
        EXPECT_EQ(list[0].attempts, 1) << c.path;
    }

    ListReference refused;
    refused.list->AddUrl(
        ("http://127.0.0.1:" + std::to_string(zvtest::ClosedLoopbackPort()) + "/").c_str());
    RecordingDownload download;
    // A refused connection is still a started download: the call returns true and the error
    // arrives through OnComplete.
    ASSERT_TRUE(DownloadURLMultiServer(refused.list, "file.bin", &download));
    ASSERT_TRUE(download.WaitForCompletion());
    EXPECT_EQ(download.Result(), kDownloadCannotConnect);
    EXPECT_TRUE(WaitUntil([&] {
        CriticalSectionLock hold(&refused.list->lock);
        return refused[0].failures == 1;
    }));
}

TEST_F(MultiServer, AddressEntriesSendTheHostWithItsPort) {
    auto a = Serve(rootA_, 'A');
    zvtest::FakeResolver resolver;
    // The table must be filled before AddUrl, since a name with one known address already gives
    // two entries right after that call.
    resolver.table["cdn.test"] = {"127.0.0.1"};
    std::string port = std::to_string(a->port());
    ListReference list;
    list.list->AddUrl(("http://cdn.test:" + port + "/pkg/").c_str());
    ASSERT_EQ(list.list->entries.size(), 2u);
    SeedKeepingOrder(2);
    RecordingDownload download;
    ASSERT_TRUE(DownloadURLMultiServer(list.list, "file.bin", &download));
    ASSERT_TRUE(download.WaitForCompletion());
    EXPECT_EQ(download.Result(), kDownloadDone);
    ASSERT_EQ(a->Requests().size(), 1u);
    EXPECT_EQ(a->Requests()[0].host, "cdn.test:" + port);
    EXPECT_EQ(a->Requests()[0].path, "/pkg/file.bin");
}

TEST_F(MultiServer, FullUrlsAndEmptyListsBypassTheList) {
    auto a = Serve(rootA_, 'A');
    ListReference list;
    list.list->AddUrl("http://127.0.0.1:1/never/");
    RecordingDownload full;
    ASSERT_TRUE(DownloadURLMultiServer(list.list, (a->BaseUrl() + "/pkg/file.bin").c_str(), &full));
    ASSERT_TRUE(full.WaitForCompletion());
    EXPECT_EQ(full.Result(), kDownloadDone);
    EXPECT_EQ(list[0].attempts, 0);

    ListReference empty;
    RecordingDownload direct;
    ASSERT_TRUE(
        DownloadURLMultiServer(empty.list, (a->BaseUrl() + "/pkg/file.bin").c_str(), &direct));
    ASSERT_TRUE(direct.WaitForCompletion());
    EXPECT_EQ(direct.Result(), kDownloadDone);
}

// Entry "/a/" fails after 900 ms, entry "/b/" answers at once; the requests are counted.
class LateFailingFirstEntry : public platform::http::HttpClient {
  public:
    platform::http::Outcome Perform(const platform::http::Request& request,
                                    platform::http::ResponseHandler& handler) override {
        if (request.url.find("/a/") != std::string::npos) {
            ++firstAsked;
            // The handler is not called at all on this path, so the wait for a response sees no
            // answer before the request ends at 900 ms.
            std::this_thread::sleep_for(900ms);
            return platform::http::Outcome::kCannotConnect;
        }
        ++secondAsked;
        handler.OnResponseStart();
        if (!handler.OnHeaders(200, {})) return platform::http::Outcome::kStopped;
        handler.OnBody(std::span<const char>("B", 1));
        return platform::http::Outcome::kDone;
    }
    std::atomic<int> firstAsked{0}, secondAsked{0};
};

// A caller whose OnComplete takes 300 ms, so that the 1,000 ms wait runs out while the first
// entry's end is being forwarded.
class SlowToComplete : public RecordingDownload {
  public:
    void OnComplete(DownloadResult result) override {
        // The end reported at 900 ms is still being delivered at 1,000 ms and is recorded at about
        // 1,200 ms, so the stall wait runs out inside this sleep.
        std::this_thread::sleep_for(300ms);
        RecordingDownload::OnComplete(result);
    }
};

// An entry whose end reaches the caller as its wait runs out has answered: no second entry is
// started with the same callback, which would complete it twice (after it may be gone).
TEST_F(MultiServer, AnEntryThatEndsAsItsWaitRunsOutIsTheAnswer) {
    LateFailingFirstEntry client;
    platform::http::SetHttpClient(&client);
    ListReference list;
    list.list->AddUrl("http://127.0.0.1:1/a/");
    list.list->AddUrl("http://127.0.0.1:2/b/");
    ASSERT_EQ(list.list->entries.size(), 2u);
    SeedKeepingOrder(2);
    SlowToComplete download;
    const bool started = DownloadURLMultiServer(list.list, "file.bin", &download);
    const bool completed = download.WaitForCompletion();
    // Anything a second entry would deliver comes well within this.
    std::this_thread::sleep_for(500ms);
    // The global pointer is cleared before the first ASSERT, which leaves the function on failure
    // and would destroy the client while it is still set. For the same reason the two results are
    // kept in variables first.
    platform::http::SetHttpClient(nullptr);
    ASSERT_TRUE(started && completed);
    EXPECT_EQ(download.Events(), std::vector<std::string>{"complete 8"});
    EXPECT_EQ(client.firstAsked.load(), 1);
    EXPECT_EQ(client.secondAsked.load(), 0);
    // Detach returned false, so the loop ended before a stall was added.
    EXPECT_EQ(list[0].stalls, 0);
}

}  // namespace
}  // namespace Zelvarn::URL
