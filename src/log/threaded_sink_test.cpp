/*
 * Runs real worker threads through the start, post, flush and stop sequence and checks what
 * reached Write, in which order and on which thread. The recording sink is filled by its worker
 * and read by the test thread, while the stream sink test compares the exact text written. Results
 * are read after Stop, Flush or destruction, which join the worker, so no test needs to sleep or
 * poll.
 */
#include "log/threaded_sink.h"

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "log/stream_sink.h"
#include "platform/thread/thread_system.h"

namespace hlvn::log {
namespace {

// Records what the worker writes and on which thread.
class RecordingThreadedSink : public ThreadedSink {
  public:
    // The base destructor runs after the members below are gone, so stopping only there would let
    // the worker call Write on a destroyed mutex and vectors.
    ~RecordingThreadedSink() override { Stop(); }
    void Write(const Entry& entry) override {
        // One lock covers both pushes, so messages_[i] and threads_[i] describe the same entry.
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back(entry.message);
        threads_.push_back(platform::CurrentThreadId());
    }
    std::vector<std::string> Messages() {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    std::vector<platform::ThreadId> Threads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> messages_;
    std::vector<platform::ThreadId> threads_;
};

Entry Message(const std::string& text) {
    Entry entry;
    entry.message = text;
    return entry;
}

TEST(ThreadedSink, WorkerWritesCopiesInOrderUntilStopped) {
    RecordingThreadedSink sink;
    sink.Post(Message("dropped: not started"));
    sink.Start();
    for (int i = 0; i < 100; ++i) {
        Entry entry = Message("m" + std::to_string(i));
        sink.Post(entry);
        entry.message = "changed after the post";  // the queue holds its own copy
    }
    sink.Stop();  // returns after what was queued is written
    std::vector<std::string> messages = sink.Messages();
    // Exactly 100 also shows that the post before Start left nothing behind. The assertion keeps
    // the indexing below in range.
    ASSERT_EQ(messages.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(messages[static_cast<size_t>(i)], "m" + std::to_string(i));
    for (platform::ThreadId id : sink.Threads()) EXPECT_NE(id, platform::CurrentThreadId());

    sink.Post(Message("dropped: stopped"));
    sink.Stop();  // a second stop does nothing
    EXPECT_EQ(sink.Messages().size(), 100u);
}

TEST(ThreadedSink, FlushWritesWhatIsQueuedAndKeepsRunning) {
    RecordingThreadedSink sink;
    sink.Flush();  // not started: nothing
    sink.Start();
    sink.Post(Message("a"));
    // Joins the first worker, so "a" is already recorded when this returns; "b" goes to the second
    // worker.
    sink.Flush();
    EXPECT_EQ(sink.Messages(), std::vector<std::string>{"a"});
    sink.Post(Message("b"));
    sink.Stop();
    EXPECT_EQ(sink.Messages(), (std::vector<std::string>{"a", "b"}));
    std::vector<platform::ThreadId> threads = sink.Threads();
    EXPECT_NE(threads[0], threads[1]) << "Flush starts a new worker";
}

TEST(StreamSink, LinesAreWrittenOnTheCallerWithoutAWorker) {
    std::ostringstream out;
    {
        // The inner scope destroys the sink while the stream it points to still exists, and before
        // the final comparison.
        StreamSink sink(&out);
        Entry entry;
        entry.source = "S";
        entry.timestamp = "2000-01-01 00:00:00.000000";
        // Level 3 appears as the letter W at the start of the line.
        entry.level = 3;
        entry.message = "m";
        entry.thread = "1";
        sink.Write(entry);
        EXPECT_EQ(out.str(), "W 2000-01-01 00:00:00.000000 [S] {1} m\n");
        sink.Start();  // a started stream sink writes posted entries on its worker
        sink.Post(entry);
    }  // the destructor ends the worker after it has written the entry
    EXPECT_EQ(out.str(),
              "W 2000-01-01 00:00:00.000000 [S] {1} m\nW 2000-01-01 00:00:00.000000 [S] {1} m\n");
}

}  // namespace
}  // namespace hlvn::log
