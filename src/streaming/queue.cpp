/*
 * Feeds streaming requests to their units one at a time, from the front of a queue, on a worker
 * thread or in the caller of ProcessAll. Push adds a reference that is given back when the request
 * completes, is found cancelled or is drained by Stop. A request stays at the front while its
 * fetch is unfinished or failed, so later ones wait behind it. Run sleeps on the wake event while
 * the queue is empty or paused.
 */
#include "streaming/queue.h"

#include "storage/block_pool.h"

namespace Zelvarn::Streaming {

namespace {

constexpr uint32_t kIdleStepMs = 100;
// After a failed step the next try waits for a pool block to come free, or this long.
constexpr uint32_t kRetryBackOffMs = 100;

}  // namespace

BasicQueue::~BasicQueue() {
    Stop();
}

void BasicQueue::Push(StreamingRequest* request) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Stopped: no thread will serve it, so its waiter is woken now instead of never.
        if (stop_) {
            request->cancel = true;
            request->state = kRequestAbandoned;
            request->event.Signal();
            return;
        }
        request->AddRef();
        requests_.push_back(request);
    }
    if (!paused_) wake_.Signal();
}

void BasicQueue::Discard(StreamingRequest* request) {
    request->AddRef();
    request->Release();
}

bool BasicQueue::Start(bool paused) {
    std::lock_guard<std::mutex> hold(control_);
    if (!thread_ || !Thread::IsRunning(thread_)) {
        if (thread_) Thread::Release(thread_);
        thread_ = nullptr;
        // Cleared before the thread exists, since Run returns as soon as it sees the flag set.
        stop_ = false;
        if (!Thread::Create(&thread_, Run, this, "StreamingProcessThread", 0)) {
            thread_ = nullptr;
            return false;
        }
    }
    paused_ = paused;
    if (!paused) wake_.Signal();
    return true;
}

void BasicQueue::Stop() {
    std::lock_guard<std::mutex> hold(control_);
    stop_ = true;
    wake_.Signal();
    if (thread_) {
        Thread::Join(thread_);
        Thread::Release(thread_);
        thread_ = nullptr;
    }
    std::deque<StreamingRequest*> left;
    {
        // Push tests stop_ under this same lock, so a racing request is either in the list drained
        // here or abandoned by Push itself.
        std::lock_guard<std::mutex> lock(lock_);
        left.swap(requests_);
    }
    for (StreamingRequest* request : left) {
        request->cancel = true;
        request->state = kRequestAbandoned;
        request->event.Signal();
        request->Release();
    }
}

void BasicQueue::Resume() {
    paused_ = false;
    wake_.Signal();
}

size_t BasicQueue::Size() {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_.size();
}

void BasicQueue::ProcessAll() {
    while (ServeFront()) {
    }
}

bool BasicQueue::ServeFront() {
    StreamingRequest* request;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (requests_.empty()) return false;
        request = requests_.front();
    }
    auto pop = [&] {
        std::lock_guard<std::mutex> hold(lock_);
        // The lock is not held during the fetch, so the front is checked again before it is
        // removed.
        if (!requests_.empty() && requests_.front() == request) requests_.pop_front();
    };
    if (request->cancel) {
        pop();
        request->Release();
        return true;
    }
    const int result = request->unit ? request->unit->FetchRequest(request) : 2;
    // 0 is done and 2 is failed; after any other result the request stays in front and the next
    // step carries on with it.
    if (result == 0) {
        pop();
        request->Complete(false);
        request->Release();
    } else if (result == 2) {
        // The waiter learns of the failure at once, but the request is not popped and will be
        // tried again.
        request->state = kRequestFailed;
        request->event.Signal();
        Storage::BlockPool::WaitForRelease(kRetryBackOffMs);
    }
    return true;
}

void* BasicQueue::Run(void* self) {
    auto* queue = static_cast<BasicQueue*>(self);
    while (!queue->stop_) {
        bool empty;
        {
            std::lock_guard<std::mutex> hold(queue->lock_);
            empty = queue->requests_.empty();
        }
        if (empty || queue->paused_) {
            // A signal that arrives while paused is used up here, which is why Resume sends its
            // own.
            while (!queue->stop_ && !(queue->wake_.Wait(kIdleStepMs) && !queue->paused_)) {
            }
            continue;
        }
        queue->ServeFront();
    }
    return nullptr;
}

IQueue* GetStreamingQueue() {
    static BasicQueue queue;
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    // Runs on each call, so it also lifts a pause and restarts a stopped queue.
    return queue.Start(false) ? &queue : nullptr;
}

}  // namespace Zelvarn::Streaming
