/*
 * Picks the transports for a request by its mode and reduces their outcomes to one result. The
 * table of transports sits behind an atomic pointer that is the real table until another is
 * installed, and it must outlive every dispatch that loaded it.
 */
#include "agent/transport/dispatch.h"

#include <atomic>
#include <exception>

#include "agent/transport/http_transport.h"
#include "agent/transport/pipe_transport.h"

namespace Agent {
namespace {

const AgentTransports kRealTransports{&SendAgentHttpRequest, &SendAgentPipeRequest};
std::atomic<const AgentTransports*> installed{&kRealTransports};

}  // namespace

void SetAgentTransports(const AgentTransports* transports) {
    installed.store(transports ? transports : &kRealTransports);
}

int DispatchAgentRequest(AgentRequest& request, AgentResponse& response) {
    // Loaded once, so a fallback uses the same table as the first try.
    const AgentTransports& transports = *installed.load();
    // Whatever goes wrong inside a transport ends its exchange as a failed one.
    auto send = [&](auto transport) {
        try {
            return transport(request, response) == 0 ? kDispatchSent : kDispatchFailed;
        } catch (const std::exception&) {
            return kDispatchFailed;
        }
    };
    // In the two fallback modes the second transport runs only after a failure or an exception in
    // the first, and its outcome alone becomes the result.
    switch (request.mode) {
        case kTransportCurl:
            return send(transports.http);
        case kTransportNamedPipe:
            return send(transports.pipe);
        case kTransportCurlThenPipe:
            return send(transports.http) == kDispatchSent ? kDispatchSent
                                                          : send(transports.pipe);
        case kTransportPipeThenCurl:
            return send(transports.pipe) == kDispatchSent ? kDispatchSent
                                                          : send(transports.http);
        default:
            return kDispatchNothingSent;
    }
}

}  // namespace Agent
