#pragma once

#include <atomic>
#include <memory>

#include "core/queue/blocking_queue.h"
#include "log/sink.h"
#include "platform/thread/thread_system.h"

namespace hlvn::log {

// A sink that writes on a worker thread of its own: Post queues a copy of the entry, the worker
// writes it. Start, Stop, Flush and Post are not safe against each other; the sink registry
// calls them under its lock.
class ThreadedSink : public Sink {
  public:
    ThreadedSink() = default;
    // Stops the worker. A subclass whose Write needs its own members stops it in its own
    // destructor, before they go.
    ~ThreadedSink() override;

    // A new queue and a worker on it; nothing when a worker already runs.
    void Start() override;
    // Lets the worker write what is queued, then ends it.
    void Stop() override;
    // Lets the worker write what is queued, then goes on with a new queue and worker.
    void Flush() override;
    // Queues a copy; without a queue (not started) the entry is dropped.
    void Post(const Entry& entry) override;

  protected:
    // Run on the worker thread before the first and after the last entry.
    virtual void OnWorkerStart() {}
    virtual void OnWorkerEnd() {}

  private:
    using Queue = Zelvarn::Util::BlockingQueue<Entry*>;

    static void WorkerMain(void* sink);
    void WorkerLoop(Queue& queue);
    // Ends the worker on the current queue, frees that queue, and starts a worker on next
    // (none when next is null).
    void ReplaceQueue(std::unique_ptr<Queue> next);
    void StartWorker(std::unique_ptr<Queue> queue);
    bool WorkerJoinable() const { return worker_ != nullptr; }

    std::atomic<Queue*> queue_{nullptr};  // owned; null when none
    Queue* workerQueue_ = nullptr;        // the queue the running worker pops from
    std::unique_ptr<platform::NativeThread> worker_;
};

}  // namespace hlvn::log
