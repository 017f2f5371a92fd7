#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/pipe/pipe_connection.h"

// The serving end of a named pipe: one listening name that hands out a connection per client.
namespace platform::pipe {

class PipeAddress;

class PipeServer {
  public:
    // Starts serving a pipe name. A socket file left behind by a server that is gone is
    // replaced; ERROR_ACCESS_DENIED while another server still serves the name. backlog is how
    // many clients may wait for Accept before the pipe counts as busy.
    static uint32_t Listen(std::string_view pipeName, std::unique_ptr<PipeServer>* server,
                           int backlog = 16);

    // Stops serving and removes the socket file when it is still this server's.
    ~PipeServer();
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

    // The next client. Only this user and the superuser get through: a client of another
    // user is disconnected and ERROR_ACCESS_DENIED answered (call again for the next one).
    // kErrorSemTimeout when no client came within timeoutMs.
    uint32_t Accept(std::unique_ptr<PipeConnection>* connection, int timeoutMs = kWaitForever);

    // The listening socket: readable while a client waits.
    int Handle() const { return socket_; }
    const std::string& Path() const { return path_; }

  private:
    PipeServer(int socket, std::string path, uint64_t device, uint64_t inode);
    // Listen's work, while it holds the pipe folder's lock.
    static uint32_t ListenLocked(const PipeAddress& address,
                                 std::unique_ptr<PipeServer>* server, int backlog);

    int socket_;
    std::string path_;
    uint64_t device_, inode_;  // the socket file this server made
};

}  // namespace platform::pipe
