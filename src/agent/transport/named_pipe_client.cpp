/*
 * Carries a dispatcher's messages over a pipe: it checks the name, opens the pipe, checks who
 * serves it, then writes one message and reads until its answer is whole. The dispatcher supplies
 * each message, takes the pieces through OnData and ends the loop by turning HasMore false. The
 * overall limit runs from before the open, so time spent waiting for a busy pipe is taken from the
 * reads.
 */
#include "agent/transport/named_pipe_client.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "agent/transport/agent_request.h"
#include "core/time/time.h"
#include "platform/identity/identity.h"
#include "platform/pipe/pipe_client.h"
#include "platform/pipe/pipe_errors.h"
#include "platform/pipe/pipe_name.h"

namespace Zelvarn::NamedPipe {

int RunClient(Dispatcher& dispatcher) {
    const std::string name = dispatcher.GetPipeName();
    std::string normalized;
    if (platform::pipe::NormalizePipeName(name, &normalized) != 0) {
        dispatcher.Log("Unable to convert pipename (%s) to wide character string.\n",
                       name.c_str());
        return -1;
    }
    const Agent::AgentExchangeLimits limits = Agent::GetAgentExchangeLimits();
    const int64_t start = Time::TickMilliseconds();

    std::unique_ptr<platform::pipe::PipeConnection> connection;
    // Nothing to send counts as success and opens no pipe, though a bad name has already failed
    // above.
    if (!dispatcher.HasMore()) return 0;
    uint32_t error = platform::pipe::OpenPipe(name, &connection);
    if (error == platform::pipe::kErrorSemTimeout) {
        dispatcher.Log("Could not open pipe (%s): 20 second wait timed out.\n", name.c_str());
        return -1;
    }
    if (error != 0) {
        dispatcher.Log("Could not open pipe (%s). Last error: %d\n", name.c_str(),
                       static_cast<int>(error));
        return -1;
    }
    // Anyone can serve a name first; only a server of this user is the agent.
    const uint32_t ownUid = platform::identity::CurrentIdentity().EffectiveUid();
    // Checked before the first write, so another user's server receives none of the request.
    if (connection->Peer().uid != ownUid) {
        dispatcher.Log("Pipe (%s) is served by another user (%u).\n", name.c_str(),
                       connection->Peer().uid);
        return -1;
    }

    std::vector<char> piece(kPipeReadPieceSize);
    while (dispatcher.HasMore()) {
        std::string message;
        dispatcher.GetNextMessage(message);
        error = connection->WriteMessage(message);
        if (error != 0) {
            dispatcher.Log("Write to pipe (%s) failed. Last error: %d\n", name.c_str(),
                           static_cast<int>(error));
            return -1;
        }
        bool complete = false;
        while (!complete) {
            const int64_t left = static_cast<int64_t>(limits.overallMs) -
                                 (Time::TickMilliseconds() - start);
            // Asked again before each read; min keeps a stop from lengthening an idle limit that
            // is already shorter.
            const uint32_t idleMs = dispatcher.Stopping()
                                        ? std::min(limits.idleMs, Agent::kStoppedReplyWaitMs)
                                        : limits.idleMs;
            // With 120 ms left and an idle limit of 300 the wait is 120; with -5 left it is 0, and
            // the read below is skipped as timed out.
            const int wait =
                static_cast<int>(std::clamp<int64_t>(left, 0, static_cast<int64_t>(idleMs)));
            size_t got = 0;
            error = left <= 0 ? platform::pipe::kErrorSemTimeout
                              : connection->ReadPiece(piece, &got, wait);
            // More-data is no failure: the piece is valid and the message goes on. Only 0 marks
            // the last piece.
            if (error != 0 && error != platform::pipe::kErrorMoreData) {
                dispatcher.Log("Read from pipe (%s) failed. Last error: %d\n", name.c_str(),
                               static_cast<int>(error));
                return -1;
            }
            complete = error == 0;
            if (!dispatcher.OnData(piece.data(), got, complete)) return -1;
        }
    }
    return 0;
}

}  // namespace Zelvarn::NamedPipe
