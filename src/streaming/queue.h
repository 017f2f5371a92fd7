#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "core/sync/event.h"
#include "core/thread/thread.h"
#include "storage/storage_manager.h"

namespace Zelvarn::Streaming {

class IQueue {
  public:
    virtual ~IQueue() = default;
    virtual void Push(StreamingRequest* request) = 0;
    virtual void Discard(StreamingRequest* request) = 0;
    virtual bool Start(bool paused) = 0;
    virtual void Stop() = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    virtual void ProcessAll() = 0;
};

// Serves range requests in arrival order on the "StreamingProcessThread".
class BasicQueue : public IQueue {
  public:
    ~BasicQueue() override;
    // Once stopped, a pushed request is abandoned and its waiter woken at once.
    void Push(StreamingRequest* request) override;
    void Discard(StreamingRequest* request) override;
    bool Start(bool paused) override;
    // Joins the thread; every request still queued is abandoned and its waiter woken.
    void Stop() override;
    void Pause() override { paused_ = true; }
    void Resume() override;
    void ProcessAll() override;
    // Requests waiting, the one being served included.
    size_t Size();

  private:
    static void* Run(void* self);
    // One step on the front request; false when the queue was empty.
    bool ServeFront();

    std::mutex control_;  // Start and Stop
    std::mutex lock_;     // the requests
    std::deque<StreamingRequest*> requests_;
    std::atomic<bool> paused_{false};
    std::atomic<bool> stop_{false};
    System::AutoResetEvent wake_;
    Thread::ThreadRecord* thread_ = nullptr;
};

// The process-wide queue, started unpaused on first use; null when it cannot be started.
IQueue* GetStreamingQueue();

}  // namespace Zelvarn::Streaming
