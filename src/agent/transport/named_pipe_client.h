#pragma once

#include <cstddef>
#include <string>

// The synchronous message-mode pipe client: it writes the dispatcher's messages and hands the
// answers back to it, piece by piece, until the dispatcher has no more to say.
namespace Zelvarn::NamedPipe {

class Dispatcher {
  public:
    virtual ~Dispatcher() = default;
    // One read's bytes; complete is false while the message goes on. False abandons the
    // exchange (a reply the dispatcher cannot take).
    virtual bool OnData(const char* piece, size_t length, bool complete) = 0;
    virtual void GetNextMessage(std::string& out) = 0;
    virtual bool HasMore() = 0;
    virtual std::string GetPipeName() = 0;
    virtual void Log(const char* format, ...) = 0;
    // True once the caller is stopping: a read then waits at most Agent::kStoppedReplyWaitMs.
    virtual bool Stopping() { return false; }
};

// Largest piece handed to OnData.
inline constexpr size_t kPipeReadPieceSize = 0x4000;

// 0 when the exchange completed, -1 on any failure (nothing thrown). A busy pipe is waited for
// up to 20 s; a server of another user is refused; every read waits at most the exchange's
// idle limit and the whole exchange at most its overall limit.
int RunClient(Dispatcher& dispatcher);

}  // namespace Zelvarn::NamedPipe
