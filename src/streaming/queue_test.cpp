#include "streaming/queue.h"

#include <gtest/gtest.h>

namespace Zelvarn::Streaming {
namespace {

// A fetch that reaches the queue just after it was stopped (shut-down racing a fetch) must
// not be left waiting for a thread that is gone.
TEST(BasicQueueTest, APushAfterStopIsAbandonedAtOnce) {
    BasicQueue queue;
    ASSERT_TRUE(queue.Start(false));
    queue.Stop();
    auto* request = new StreamingRequest(0, nullptr, 0, 16384);
    request->state = kRequestMissing;
    queue.Push(request);
    EXPECT_TRUE(request->event.Wait(0));
    EXPECT_EQ(request->state.load(), kRequestAbandoned);
    EXPECT_EQ(queue.Size(), 0u);
    request->Release();
}

}  // namespace
}  // namespace Zelvarn::Streaming
