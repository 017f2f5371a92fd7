/*
 * Checks the running mean, the score formula, the entries that AddUrl makes and the order that
 * Shuffle gives them. Host lookups in the AddUrl test go to a fake resolver with a fixed table.
 * The shuffle tests pick a seed for std::rand first, so that the random factors have a known
 * pattern, and then compare the order of the URLs.
 */
#include "url/server_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "support/dns_fake.h"
#include "url/running_average.h"

namespace Zelvarn::URL {
namespace {

TEST(RunningAverage, MeanOfTheLastTwentySamples) {
    RunningAverage average;
    average.Add(10);
    average.Add(20);
    EXPECT_DOUBLE_EQ(average.average, 15);
    // Twenty more samples overwrite each slot, the ones with 10 and 20 included.
    for (int i = 0; i < 20; ++i) average.Add(100);
    EXPECT_DOUBLE_EQ(average.average, 100);
    // Sample 23 goes to slot 22 % 20 = 2 and replaces a 100: (19 x 100 + 120) / 20 = 101.
    average.Add(120);
    EXPECT_DOUBLE_EQ(average.average, 101);
    EXPECT_EQ(average.count, 23u);
}

// A zero responseNs or speed adds no sample, which leaves that average at 0, as in an entry that
// hasn't been measured.
ServerEntry Tried(double attempts, double failures, double stalls, double responseNs,
                  double speed) {
    ServerEntry entry;
    entry.attempts = attempts;
    entry.failures = failures;
    entry.stalls = stalls;
    if (responseNs > 0) entry.responseTime.Add(responseNs);
    if (speed > 0) entry.speed.Add(speed);
    return entry;
}

TEST(ServerListScore, Formula) {
    struct Case {
        const char* name;
        ServerEntry entry;
        double bestSpeed;
        double score;
    } cases[] = {
        {"never tried", ServerEntry(), 0, 146.41},
        // L 0.2 s, no errors, no stalls, no speed yet (C = 1).
        {"answered quickly", Tried(1, 0, 0, 200e6, 0), 1000, 0.9 * 100 * 1.1 * 1.1 * 1.1},
        // A response time over the scale counts as 1.
        {"slow answer", Tried(1, 0, 0, 5e9, 0), 1000, 0.1 * 100 * 1.1 * 1.1 * 1.1},
        {"half failed", Tried(2, 1, 0, 100e6, 0), 1000, 1.0 * 100 * 0.6 * 1.1 * 1.1},
        {"always stalls", Tried(2, 0, 2, 100e6, 0), 1000, 1.0 * 100 * 1.1 * 0.1 * 1.1},
        {"half the best speed", Tried(1, 0, 0, 100e6, 500), 1000, 1.0 * 100 * 1.1 * 1.1 * 0.6},
        {"speed but no best", Tried(1, 0, 0, 100e6, 500), 0, 1.0 * 100 * 1.1 * 1.1 * 0.1},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(ServerList::Score(c.entry, c.bestSpeed, 1000.0), c.score, 1e-9) << c.name;
    }
    // Even a flawless entry at the best speed stays below a new one: 1.05 x 100 x 1.1 x 1.1 x 1.1
    // = 139.755 against 146.41.
    EXPECT_GT(ServerList::Score(ServerEntry(), 0, 1000.0),
              ServerList::Score(Tried(4, 0, 0, 50e6, 1000), 1000, 1000.0));
}

// The reference taken here belongs to the test, which gives it back with Release.
ServerList* NewList(std::initializer_list<const char*> urls) {
    auto* list = new ServerList();
    list->AddRef();
    for (const char* url : urls) list->AddUrl(url);
    return list;
}

std::vector<std::string> Urls(ServerList& list) {
    std::vector<std::string> urls;
    for (const auto& entry : list.entries) urls.push_back(entry->url);
    return urls;
}

TEST(ServerListAddUrl, OneEntryPerAddressThenTheName) {
    zvtest::FakeResolver resolver;
    resolver.table["cdn.test"] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
    resolver.table["plain.test"] = {"127.0.0.9"};
    // The repeated location must add nothing, and unknown.test, which isn't in the table, must
    // yield just its own URL.
    ServerList* list = NewList({"http://cdn.test/content/", "http://cdn.test/content/",
                                "http://plain.test:8080/x", "http://unknown.test/y"});
    EXPECT_EQ(Urls(*list),
              (std::vector<std::string>{"http://127.0.0.2/content/", "http://127.0.0.3/content/",
                                        "http://127.0.0.4/content/", "http://cdn.test/content/",
                                        "http://127.0.0.9:8080/x", "http://plain.test:8080/x",
                                        "http://unknown.test/y"}));
    EXPECT_EQ(list->entries[0]->host, "cdn.test");
    EXPECT_EQ(list->entries[3]->host, "");
    EXPECT_EQ(list->entries[4]->host, "plain.test:8080");  // the Host header keeps the port
    // Index 2, because the repeated location is looked up again before its entries are found to be
    // duplicates.
    EXPECT_EQ(resolver.queries[2], "plain.test");          // the name is looked up without it
    EXPECT_EQ(list->entries[0]->randomFactor, 100u);
    EXPECT_EQ(list->Find("http://127.0.0.3/content/"), list->entries[1].get());
    EXPECT_EQ(list->Find("http://127.0.0.3/other/"), nullptr);
    Lock::RefCounted::Release(list);
}

// A seed whose first n values of rand() % 100 strictly fall, so a shuffle keeps equal scores
// in their order.
unsigned SeedKeepingOrder(size_t n, unsigned from = 1) {
    // At most 100 values below 100 can strictly fall, so a larger n would search without end. The
    // search uses up random numbers, so the caller must seed again with the result.
    for (unsigned seed = from;; ++seed) {
        std::srand(seed);
        int previous = 100;
        bool falling = true;
        for (size_t i = 0; i < n && falling; ++i) {
            int value = std::rand() % 100;
            falling = value < previous;
            previous = value;
        }
        if (falling) return seed;
    }
}

TEST(ServerListShuffle, ScoreTimesRandomFactor) {
    ServerList* list = NewList({"http://a/", "http://b/", "http://c/"});
    // c is tried and bad, so it goes last whatever its factor.
    list->entries[2]->attempts = 1;
    list->entries[2]->failures = 1;
    list->entries[2]->stalls = 1;
    // Falling factors give b at least 1 and so a key of at least 146.41, while c scores 1.1 x 100
    // x 0.1 x 0.1 x 1.1 = 1.21 and reaches 119.79 at most.
    std::srand(SeedKeepingOrder(3));
    list->Shuffle();
    EXPECT_EQ(Urls(*list), (std::vector<std::string>{"http://a/", "http://b/", "http://c/"}));

    // A factor of 0 puts an entry last, however good it is.
    for (unsigned seed = 1;; ++seed) {
        std::srand(seed);
        if (std::rand() % 100 == 0) {
            // Seeding again rewinds the sequence, so the 0 just seen is drawn for the first entry,
            // a.
            std::srand(seed);
            break;
        }
    }
    list->Shuffle();
    EXPECT_EQ(list->entries[2]->url, "http://a/");
    EXPECT_EQ(list->entries[2]->randomFactor, 0u);
    Lock::RefCounted::Release(list);
}

TEST(ServerListShuffle, SkipsWhenTheLockIsBusy) {
    ServerList* list = NewList({"http://a/", "http://b/"});
    std::promise<void> held, release;
    std::thread holder([&] {
        CriticalSectionLock hold(&list->lock);
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    // The holder keeps the lock until release is set further down, so a Shuffle that waited for it
    // would hang here.
    list->Shuffle();
    // A shuffle assigns 0 to 99, so 100 shows that no factor was drawn.
    EXPECT_EQ(list->entries[0]->randomFactor, 100u);
    EXPECT_EQ(list->entries[1]->randomFactor, 100u);
    release.set_value();
    holder.join();
    Lock::RefCounted::Release(list);
}

}  // namespace
}  // namespace Zelvarn::URL
