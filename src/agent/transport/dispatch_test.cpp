/*
 * Replaces both transports with fakes that log each call, then checks the result and the order of
 * calls for each mode. The fakes and their log are shared static state, so each test sets up what
 * it uses and restores the real transports at its end.
 */
#include "agent/transport/dispatch.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

namespace Agent {
namespace {

// Transports that succeed or fail as the test says and note the order they were asked in.
struct FakeTransports {
    // Static, because the transport table holds plain function pointers that cannot carry an
    // object.
    static inline std::string calls;
    static inline bool httpWorks = true;
    static inline bool pipeWorks = true;
    static int Http(AgentRequest&, AgentResponse&) {
        calls += 'h';
        // The two fakes fail with different values, 7 and -1, since anything other than 0 counts
        // as failure.
        return httpWorks ? 0 : 7;
    }
    static int Pipe(AgentRequest&, AgentResponse&) {
        calls += 'p';
        return pipeWorks ? 0 : -1;
    }
};

TEST(DispatchAgentRequest, OrderOfTransportsByMode) {
    static const AgentTransports fakes{&FakeTransports::Http, &FakeTransports::Pipe};
    SetAgentTransports(&fakes);
    // The calls string is the expected log: "hp" means HTTP was asked first and the pipe after it,
    // "h" that the pipe was never asked. Modes 4 and -1 lie outside the known range and must ask
    // neither.
    struct Case {
        int32_t mode;
        bool http, pipe;
        const char* calls;
        int result;
    } cases[] = {
        {0, true, true, "h", kDispatchSent},     {0, false, true, "h", kDispatchFailed},
        {1, true, true, "p", kDispatchSent},     {1, true, false, "p", kDispatchFailed},
        {2, true, false, "h", kDispatchSent},    {2, false, true, "hp", kDispatchSent},
        {2, false, false, "hp", kDispatchFailed}, {3, false, true, "p", kDispatchSent},
        {3, true, false, "ph", kDispatchSent},   {3, false, false, "ph", kDispatchFailed},
        {4, true, true, "", kDispatchNothingSent}, {-1, true, true, "", kDispatchNothingSent},
    };
    for (const Case& c : cases) {
        FakeTransports::calls.clear();
        FakeTransports::httpWorks = c.http;
        FakeTransports::pipeWorks = c.pipe;
        AgentRequest request;
        request.mode = c.mode;
        AgentResponse response;
        EXPECT_EQ(DispatchAgentRequest(request, response), c.result) << c.mode;
        EXPECT_EQ(FakeTransports::calls, c.calls) << c.mode;
    }
    SetAgentTransports(nullptr);
}

TEST(DispatchAgentRequest, ATransportThatThrowsHasFailed) {
    // The throwing lambda captures nothing, so it converts to the function pointer the table
    // needs.
    static const AgentTransports fakes{
        [](AgentRequest&, AgentResponse&) -> int { throw std::bad_alloc(); },
        &FakeTransports::Pipe};
    SetAgentTransports(&fakes);
    FakeTransports::calls.clear();
    FakeTransports::pipeWorks = true;
    AgentRequest request;
    AgentResponse response;
    request.mode = kTransportCurl;
    EXPECT_EQ(DispatchAgentRequest(request, response), kDispatchFailed);
    request.mode = kTransportCurlThenPipe;
    EXPECT_EQ(DispatchAgentRequest(request, response), kDispatchSent);
    // The throwing transport logs nothing and the first dispatch never asks the pipe, so the
    // single "p" comes from the fallback of the second.
    EXPECT_EQ(FakeTransports::calls, "p");
    SetAgentTransports(nullptr);
}

}  // namespace
}  // namespace Agent
