/*
 * Checks that an answer beyond the size limit is still accepted and counted, but not stored.
 */
#include "bootstrapper/http_post_callback.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HttpPostCallback, KeepsABoundedAnswerAndAcceptsTheRest) {
    Bootstrapper::HttpPostCallback callback("<version/>");
    std::string piece(256 * 1024, 'x');
    // Four pieces of 256 KiB fill the 1 MiB limit, so the fifth adds to the count alone.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(callback.OnData(piece.data(), static_cast<uint32_t>(piece.size())));
    EXPECT_EQ(callback.body().size(), Bootstrapper::HttpPostCallback::kMaxBodySize);
    EXPECT_EQ(callback.received(), 5u * piece.size());
    callback.ClearBody();
    EXPECT_TRUE(callback.body().empty());
    EXPECT_EQ(callback.received(), 0u);
}

}  // namespace
