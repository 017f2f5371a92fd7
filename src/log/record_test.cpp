/*
 * Follows log statements from the macro through Record and the registry to a sink that keeps
 * copies. The tests cover the level threshold, null text, the context value before and after
 * logging starts, double registration, and shutdown, also while other threads are logging. Sinks,
 * the started flag and the thread state outlive a single test, so TearDown resets all three.
 */
#include "log/record.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log/sink_registry.h"
#include "platform/thread/thread_system.h"

namespace hlvn::log {
namespace {

// Keeps copies of what reaches it; counts Start calls.
struct RecordingSink : Sink {
    explicit RecordingSink(std::atomic<int>* starts = nullptr) : starts(starts) {}
    void Write(const Entry& entry) override {
        std::lock_guard<std::mutex> lock(mutex);
        // Copied, because the entry is part of the Record and ends with the statement.
        entries.push_back(entry);
    }
    void Start() override {
        if (starts) ++*starts;
    }
    std::vector<Entry> Take() {
        std::lock_guard<std::mutex> lock(mutex);
        // Moving the list out leaves it empty, so the next Take returns only what came later.
        return std::move(entries);
    }
    std::atomic<int>* starts;
    std::mutex mutex;
    std::vector<Entry> entries;
};

class RecordTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // Shutdown returns early when a test never started logging, so Clear has to delete the
        // sinks in that case. ClearThreadValues is needed because the tests share one thread and
        // its context value would carry over.
        Shutdown();
        SinkRegistry::Get().Clear();
        ClearThreadValues();
    }
};

TEST_F(RecordTest, LevelsBelowTheThresholdBuildNothing) {
    auto* sink = new RecordingSink;
    AddSink(sink);
    int evaluated = 0;
    auto part = [&evaluated] {
        ++evaluated;
        return "part";
    };
    // With threshold 1 the macro skips level 0 before it evaluates the message, so part runs for
    // levels 1 to 5 only. This also puts level n at index n - 1 below.
    for (int level = 0; level <= 5; ++level) HLVN_LOG(GetMainSource(), level) << part();
    EXPECT_EQ(GetMainSource().GetThreshold(), 1);
    EXPECT_EQ(evaluated, 5) << "the level-0 message must not even be evaluated";
    std::vector<Entry> entries = sink->Take();
    ASSERT_EQ(entries.size(), 5u);
    for (int level = 1; level <= 5; ++level) {
        const Entry& entry = entries[static_cast<size_t>(level - 1)];
        EXPECT_EQ(entry.level, level);
        EXPECT_EQ(entry.source, "Main");
        EXPECT_EQ(entry.message, "part");
        EXPECT_EQ(entry.file, "");
        EXPECT_EQ(entry.line, 0);
        EXPECT_EQ(entry.thread, std::to_string(platform::CurrentThreadId()));
        // The length of a stamp such as "2026-12-18 01:45:01.000250".
        EXPECT_EQ(entry.timestamp.size(), 26u);
    }
}

TEST_F(RecordTest, MessagePartsAndNullText) {
    auto* sink = new RecordingSink;
    AddSink(sink);
    const char* none = nullptr;
    char buffer[] = "buf";
    std::string text = "str";
    // The null pointer and the char array go through the overloads for C strings, which turn null
    // into "(null)"; streaming a null pointer directly would be undefined. The number and the
    // string take the template.
    HLVN_LOG(GetMainSource(), 2) << "a=" << 5 << " " << none << " " << buffer << " " << text;
    std::vector<Entry> entries = sink->Take();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "a=5 (null) buf str");
}

TEST_F(RecordTest, StatementWithoutSinksGoesNowhere) {
    HLVN_LOG(GetMainSource(), 4) << "nobody listens";
    SUCCEED();
}

TEST_F(RecordTest, ContextIsTheParentValueUntilLoggingStarts) {
    auto* sink = new RecordingSink;
    AddSink(sink);
    Source source("Test", 77);
    // No thread state exists before the start, so the record takes the source's parent value, 77.
    // After MarkStarted the thread gets its own state, which begins at 0.
    HLVN_LOG(source, 2) << "before";
    MarkStarted();
    HLVN_LOG(source, 2) << "after";
    std::vector<Entry> entries = sink->Take();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].source, "Test");
    EXPECT_EQ(entries[0].context, 77);
    EXPECT_EQ(entries[1].context, 0) << "the thread state's value";
}

TEST_F(RecordTest, SameSinkTwiceIsRegisteredOnceButStartedTwice) {
    std::atomic<int> starts{0};
    auto* sink = new RecordingSink(&starts);
    AddSink(sink);
    AddSink(sink);
    // Add starts the sink before it looks for a duplicate, so both calls count. The single entry
    // below shows that the list holds the sink once; twice would also mean deleting it twice.
    EXPECT_EQ(starts, 2);
    HLVN_LOG(GetMainSource(), 2) << "once";
    EXPECT_EQ(sink->Take().size(), 1u);
}

TEST_F(RecordTest, ShutdownOnlyAfterStartAndStatementsAfterwardsGoNowhere) {
    auto* sink = new RecordingSink;
    AddSink(sink);
    Shutdown();  // not started: nothing happens, the sink stays
    HLVN_LOG(GetMainSource(), 2) << "kept";
    EXPECT_EQ(sink->Take().size(), 1u);

    MarkStarted();
    Shutdown();  // the sink is deleted now
    EXPECT_FALSE(IsStarted());
    HLVN_LOG(GetMainSource(), 2) << "dropped";
    // A new sink works without another MarkStarted, since dispatching does not look at the started
    // flag. The old pointer must not be used any more.
    auto* next = new RecordingSink;
    AddSink(next);
    HLVN_LOG(GetMainSource(), 2) << "new sink";
    EXPECT_EQ(next->Take().size(), 1u);
}

TEST_F(RecordTest, ShutdownWhileOtherThreadsLogLeavesThemSafe) {
    // Under the address sanitizer a registry or lock freed by Shutdown would show up here.
    for (int round = 0; round < 20; ++round) {
        MarkStarted();
        // Each round needs a new sink, because Shutdown deleted the last one.
        AddSink(new RecordingSink);
        std::atomic<bool> stop{false};
        std::atomic<int> running{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&stop, &running] {
                // Logged before the thread reports itself running, so all four have used the
                // registry by the time Shutdown begins.
                HLVN_LOG(GetMainSource(), 2) << "racing";
                ++running;
                while (!stop) HLVN_LOG(GetMainSource(), 2) << "racing";
                HLVN_LOG(GetMainSource(), 2) << "after shutdown";
            });
        while (running < 4) std::this_thread::yield();
        Shutdown();
        // Set only after Shutdown has returned, so the threads keep logging right through it and
        // then once more into the emptied registry.
        stop = true;
        for (auto& thread : threads) thread.join();
    }
}

}  // namespace
}  // namespace hlvn::log
