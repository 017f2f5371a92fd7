#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace boost::asio {
class io_context;
}

// What the loopback services share: their listener, the clock of their log lines.
namespace services {

// A listening TCP socket on an IPv4 loopback address (127.x.y.z) and port (0: any free one);
// *bound gets the port. -1 with a message for any other address or when it cannot be had.
int OpenLoopbackListener(const std::string& address, uint16_t port, int backlog, uint16_t* bound,
                         std::string* error);

// The whole of a file a person named (a configuration, a fault script), through the safe open:
// a FIFO, device or folder is refused at once instead of being waited on or read as empty.
// False with a message.
bool ReadTextFile(const std::string& path, std::string* text, std::string* error);

// After accept failed with ERROR: out of descriptors or memory the connection stays queued and
// the listener ready, so the caller would spin; this waits a little for one to come free.
// Other errors return at once.
void PauseAfterFailedAccept(int error);

// Runs WORK, which serves the connection FD, on a thread of its own. When no thread can be had,
// the connection is closed (its client sees it end) instead of the exception ending the
// program, and the caller is held up a little as after a failed accept.
void ServeOnThread(int fd, std::function<void()> work);

// Catches SIGTERM and SIGINT from Open on, so that a service stopped by them ends normally.
class StopSignals {
  public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // False with a message when the signals cannot be caught.
    bool Open(std::string* error);
    // Runs SERVE (an accept loop that returns once STOP was called) until one of the signals
    // comes, then calls STOP, ends the connections still served and waits for all of them.
    // False with a message when SERVE cannot be run.
    bool Serve(const std::function<void()>& serve, const std::function<void()>& stop,
               std::string* error);

  private:
    struct Signals;
    std::unique_ptr<Signals> signals_;
};

// Milliseconds since 1970, for log lines.
int64_t UnixMilliseconds();

// ASCII letters in lower case, for header names in log lines.
std::string LowerAscii(std::string_view text);

// The io_context that connection sockets are assigned to.
boost::asio::io_context& IoContext();

}  // namespace services
