/*
 * Checks the pipe framing byte by byte, first the splitting of requests, then the layout of
 * replies. The messages are std::string literals with the s suffix, because a plain C string would
 * end at its first NUL and lose the rest.
 */
#include "pipe_frame.h"

#include <gtest/gtest.h>

namespace agent {
namespace {

using namespace std::string_literals;

// In the third accepted case the body itself holds NULs: after the third separator they no longer
// split, and just the last byte is dropped.
TEST(PipeFrame, RequestsSplitOnTheFirstThreeNuls) {
    struct Case {
        std::string message;
        bool ok;
        const char* method;
        const char* path;
        size_t headers;
        std::string body;
    } cases[] = {
        {"GET\0/agent\0\0\0"s, true, "GET", "/agent", 0, ""},
        {"POST\0/install\0Authorization:t:k\npid:12\n\0{\"a\":1}\0"s, true, "POST", "/install", 2,
         "{\"a\":1}"},
        {"POST\0/x\0pid:1\n\0a\0b\0\0"s, true, "POST", "/x", 1, "a\0b\0"s},
        {"GET\0/agent\0\0"s, false, "", "", 0, ""},          // no end byte
        {"GET\0/agent\0\0x"s, false, "", "", 0, ""},         // the end is not NUL
        {"GET\0/agent"s, false, "", "", 0, ""},
        {"GET\0/agent\0no colon\n\0\0"s, false, "", "", 0, ""},
        {""s, false, "", "", 0, ""},
    };
    for (const Case& c : cases) {
        AgentRequest request;
        ASSERT_EQ(ParsePipeRequest(c.message, &request), c.ok) << c.message;
        // A refused message may have filled part of the request, so its members are not compared.
        if (!c.ok) continue;
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.path, c.path);
        EXPECT_EQ(request.headers.size(), c.headers);
        EXPECT_EQ(request.body, c.body);
    }
    AgentRequest request;
    ASSERT_TRUE(ParsePipeRequest("GET\0/a\0Authorization:t:k\n\0\0"s, &request));
    EXPECT_EQ(request.headers[0].first, "Authorization");
    EXPECT_EQ(request.headers[0].second, "t:k");  // only the first colon splits
}

// The last expected text is written as two literals, since \xff followed directly by the letter a
// would be read as one longer hex escape.
TEST(PipeFrame, ReplyIsStatusBodyAndOneNul) {
    EXPECT_EQ(FormatPipeReply({200, "", false}), "\xc8\0\0\0\0"s);
    EXPECT_EQ(FormatPipeReply({401, "{}", false}), "\x91\x01\0\0{}\0"s);
    // A body that ends in NUL keeps it once the client drops the last byte.
    EXPECT_EQ(FormatPipeReply({-1, "a\0"s, false}), "\xff\xff\xff\xff" "a\0\0"s);
}

}  // namespace
}  // namespace agent
