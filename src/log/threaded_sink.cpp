#include "log/threaded_sink.h"

#include <deque>

namespace hlvn::log {

ThreadedSink::~ThreadedSink() {
    Stop();
}

void ThreadedSink::Start() {
    if (WorkerJoinable()) return;
    StartWorker(std::make_unique<Queue>());
}

void ThreadedSink::Stop() {
    if (WorkerJoinable()) ReplaceQueue(nullptr);
}

void ThreadedSink::Flush() {
    if (WorkerJoinable()) ReplaceQueue(std::make_unique<Queue>());
}

void ThreadedSink::Post(const Entry& entry) {
    Queue* queue = queue_.load(std::memory_order_acquire);
    if (!queue) return;
    auto copy = std::make_unique<Entry>(entry);
    queue->Push(copy.get());
    copy.release();  // the worker owns it now
}

void ThreadedSink::StartWorker(std::unique_ptr<Queue> queue) {
    workerQueue_ = queue.get();
    queue_.store(queue.get(), std::memory_order_release);
    worker_ = platform::Threads().Start(&ThreadedSink::WorkerMain, this, 0);
    if (worker_) {
        queue.release();  // owned through queue_ from now on
        return;
    }
    // No worker: entries would pile up unwritten, so go back to dropping them.
    queue_.store(nullptr, std::memory_order_release);
    workerQueue_ = nullptr;
}

void ThreadedSink::ReplaceQueue(std::unique_ptr<Queue> next) {
    std::unique_ptr<Queue> old(queue_.exchange(nullptr, std::memory_order_acq_rel));
    if (old) old->Push(nullptr);
    worker_->Join();
    worker_.reset();
    if (old) {
        // Nothing follows the end marker while the caller serialises Post with this.
        std::deque<Entry*> left;
        old->Swap(left);
        for (Entry* entry : left) delete entry;
    }
    if (next) StartWorker(std::move(next));
}

void ThreadedSink::WorkerMain(void* sink) {
    auto* self = static_cast<ThreadedSink*>(sink);
    // Not the current queue, which Stop may already have taken away: the one this worker was
    // started on, which stays until this thread has been joined.
    self->WorkerLoop(*self->workerQueue_);
}

void ThreadedSink::WorkerLoop(Queue& queue) {
    OnWorkerStart();
    for (;;) {
        Entry* popped = nullptr;
        if (!queue.TryPop(popped)) continue;  // woken with nothing to take: wait again
        if (!popped) break;
        std::unique_ptr<Entry> entry(popped);
        Write(*entry);
    }
    OnWorkerEnd();
}

}  // namespace hlvn::log
