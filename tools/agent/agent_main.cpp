/*
 * Runs the agent process: it settles the configuration, opens a loopback HTTP listener and two
 * named pipes, and then polls until it is told to leave or has been idle too long. The listener is
 * bound before the port file is written, because that file must carry the port really in use.
 * Connections are served away from the main loop and share one AgentService. They and the signal
 * handlers end the loop by writing to a wake-up pipe.
 */
#include "agent_main.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "agent_service.h"
#include "../services/port_file.h"
#include "../services/service_basics.h"
#include "agent_version.h"
#include "command_line.h"
#include "http_connection.h"
#include "pipe_frame.h"
#include "platform/file/safe_open.h"
#include "platform/identity/identity.h"
#include "platform/machine/machine_root.h"
#include "platform/pipe/pipe_errors.h"
#include "platform/pipe/pipe_server.h"

namespace agent {
namespace {

// A connection that says nothing for this long is given up.
constexpr int kQuietSeconds = 60;

// The poll loop watches the read end at index 0, and Wake writes to index 1. Both stay -1 until
// RunAgent makes the pipe.
int g_wake[2] = {-1, -1};

// Makes a single write, which is allowed in a signal handler. The pipe does not block, and a full
// one already holds enough to wake the loop, so the result can be dropped.
void Wake() {
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(g_wake[1], &byte, 1);
}

void OnSignal(int) {
    Wake();
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "Agent.exe: %s\n", message.c_str());
    return 2;
}

// Serves one pipe client on its own thread and owns the connection, which closes on return. It
// ends on a failed or timed-out read, a reply marked as dropped, or a failed write.
void ServePipe(AgentService* service, std::unique_ptr<platform::pipe::PipeConnection> connection) {
    for (;;) {
        std::string message;
        if (connection->ReadMessage(&message, kQuietSeconds * 1000) != platform::kErrorSuccess) return;
        AgentRequest request;
        request.transport = "pipe";
        request.peerPid = connection->Peer().pid;
        if (!ParsePipeRequest(message, &request)) {
            // Rebuilds the request from scratch so that nothing half parsed remains, and keeps at
            // most the first 256 bytes of the message. The service still gets to see it and
            // decides on the reply.
            request = AgentRequest{"pipe", "", "", {}, message.substr(0, 256), connection->Peer().pid, true};
        }
        AgentReply reply = service->Handle(request);
        if (reply.drop) return;
        if (connection->WriteMessage(FormatPipeReply(reply)) != platform::kErrorSuccess) return;
        // Comes after the reply is written: waking the loop ends the process, which could cut the
        // reply off.
        if (service->ExitRequested()) Wake();
    }
}

std::string SelfPath() {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}

}  // namespace

int RunAgent(const std::vector<std::string>& arguments) {
    CommandLine line;
    std::string error;
    if (!ParseCommandLine(arguments, &line, &error)) return Fail(error);
    if (line.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::string self = SelfPath();
    if (self.empty()) return Fail("cannot find its own program file");
    std::filesystem::path selfPath(self);
    std::string folder = selfPath.parent_path().string();

    Scenario scenario;
    std::string scenarioFile = line.scenario;
    // The command line wins over the environment variable, and a file next to the program is the
    // last resort. Only that last one may be missing.
    if (scenarioFile.empty()) {
        const char* variable = std::getenv("ZV_AGENT_SCENARIO");
        if (variable && *variable) scenarioFile = variable;
    }
    bool optional = false;
    if (scenarioFile.empty()) {
        scenarioFile = folder + "/Agent.scenario.json";
        optional = true;
    }
    std::string text;
    struct stat present;
    // Only a default file that does not exist is passed over, leaving the built-in scenario.
    // Because lstat does not follow links, a dangling link counts as present and is reported as an
    // error.
    if (!optional || ::lstat(scenarioFile.c_str(), &present) == 0 || errno != ENOENT) {
        // A FIFO or folder is refused at once, with what it is.
        if (!services::ReadTextFile(scenarioFile, &text, &error))
            return Fail("the scenario: " + error);
        if (!ParseScenario(text, &scenario, &error)) return Fail(scenarioFile + ": " + error);
    }
    // A negative port means none was given, so 0 is a valid choice and makes the system pick a
    // free one.
    if (line.port >= 0) scenario.port = line.port;

    ::signal(SIGPIPE, SIG_IGN);
    // One context for every connection, its descriptors made now rather than by a connection
    // once they may have run out.
    try {
        services::IoContext();
    } catch (const std::exception& e) {
        return Fail(std::string("no I/O context: ") + e.what());
    }
    // Non-blocking, so that accept4 cannot stall the loop when a client goes away between poll and
    // accept.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0) return Fail(std::string("no socket: ") + std::strerror(errno));
    int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(scenario.port));
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno == EADDRINUSE) {
            // Another agent serves this port already; the caller will talk to that one.
            std::fprintf(stderr, "Agent.exe: port %d is taken; another agent serves it\n", scenario.port);
            // Leaves before the port file is written, so the file of the agent already running
            // stays as it is.
            return 0;
        }
        return Fail("cannot listen on 127.0.0.1:" + std::to_string(scenario.port) + ": " + std::strerror(errno));
    }
    socklen_t length = sizeof address;
    if (::listen(listener, 64) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return Fail(std::string("cannot listen: ") + std::strerror(errno));
    // Read back from the socket, since a requested port of 0 has been replaced by a real one.
    uint16_t port = ntohs(address.sin_port);

    RequestLog log;
    std::string logError;
    if (!scenario.requestLog.empty() && !log.Open(scenario.requestLog, &logError))
        return Fail("cannot open the request log " + scenario.requestLog + ": " + std::strerror(errno));

    std::string portFile = selfPath.stem().string() + ".dat";
    if (!services::WritePortFile(folder + "/" + portFile, port))
        return Fail("cannot write " + folder + "/" + portFile + ": " + std::strerror(errno));

    AgentIdentity identity;
    identity.version = AgentVersionText(self);
    identity.pid = int32_t(::getpid());
    identity.userId = platform::identity::UserSid(::geteuid());
    // Drops control characters, quotes and backslashes, so the text can stand inside a quoted
    // string without escaping.
    for (char c : line.session)
        if (static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\') identity.session += c;
    identity.locale = line.locale;
    identity.port = port;
    platform::machine::MachineRoot(&identity.machineRoot);
    std::string stub = folder + "/Halvane";
    if (std::filesystem::is_regular_file(stub)) identity.stubPath = stub;
#ifdef ZV_HALVANE_STUB
    else if (std::filesystem::is_regular_file(ZV_HALVANE_STUB)) identity.stubPath = ZV_HALVANE_STUB;
#endif
    AgentService service(scenario, identity, &log);
    service.LogStart(line.words, line.branch);

    // The two pipe names the client makes from this program's path.
    std::unique_ptr<platform::pipe::PipeServer> pipes[2];
    // The program path starts with a slash, which follows the word pipe directly: /opt/Agent.exe
    // on port 5000 gives \\.\pipe/opt/Agent.exe.5000.pipe and \\.\pipe/opt/Agent.exe.pipe. Failing
    // to serve one is only reported; the agent carries on without it.
    std::string names[2] = {"\\\\.\\pipe" + self + "." + std::to_string(port) + ".pipe",
                            "\\\\.\\pipe" + self + ".pipe"};
    for (int i = 0; i < 2; ++i)
        if (uint32_t result = platform::pipe::PipeServer::Listen(names[i], &pipes[i]))
            std::fprintf(stderr, "Agent.exe: cannot serve the pipe %s (error %u)\n", names[i].c_str(), result);

    // Made before the handlers are installed, so a signal finds a valid descriptor. Non-blocking
    // mode also lets the draining loop below stop once the pipe is empty.
    if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) return Fail("no wake-up pipe");
    ::signal(SIGTERM, OnSignal);
    ::signal(SIGINT, OnSignal);

    auto idleLimit = std::chrono::seconds(scenario.idleExitSeconds);
    for (;;) {
        std::chrono::steady_clock::time_point last;
        bool idle = service.Idle(&last);
        auto now = std::chrono::steady_clock::now();
        if (service.ExitRequested()) break;
        if (idle && now - last >= idleLimit) break;
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(last + idleLimit - now);
        // The cast to milliseconds rounds down, so 1 is added: with 2.4 ms left the wait is 3 ms,
        // not 2, and the loop does not wake just short of the limit. While the service is busy the
        // state is checked again every second.
        int timeout = idle ? int(std::clamp<int64_t>(wait.count() + 1, 1, 3600000)) : 1000;
        // Slots 2 and 3 keep -1 when their pipe could not be served, and poll ignores negative
        // descriptors.
        pollfd waits[4] = {{listener, POLLIN, 0}, {g_wake[0], POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
        for (int i = 0; i < 2; ++i)
            if (pipes[i]) waits[2 + i].fd = pipes[i]->Handle();
        int ready = ::poll(waits, 4, timeout);
        if (ready < 0 && errno != EINTR) return Fail(std::string("poll failed: ") + std::strerror(errno));
        // On a timeout or an interrupting signal the exit and idle checks at the top run again.
        if (ready <= 0) continue;
        if (waits[1].revents) {
            char drain[64];
            while (::read(g_wake[0], drain, sizeof drain) > 0) {
            }
            break;  // a goodbye to leave on, or a signal
        }
        if (waits[0].revents & POLLIN) {
            int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                services::ServeOnThread(fd, [&service, fd] {
                    ServeHttpConnection(&service, fd, std::chrono::seconds(kQuietSeconds), [&service] {
                        if (service.ExitRequested()) Wake();
                    });
                });
            else
                services::PauseAfterFailedAccept(errno);
        }
        for (int i = 0; i < 2; ++i) {
            // The slot of a missing pipe has no revents set, so pipes[i] is not touched when it is
            // null.
            if (!(waits[2 + i].revents & POLLIN)) continue;
            std::unique_ptr<platform::pipe::PipeConnection> connection;
            // A timeout of 0 keeps the loop from waiting here; kErrorSemTimeout then means that no
            // client was there after all and is ignored.
            uint32_t result = pipes[i]->Accept(&connection, 0);
            if (result == platform::kErrorSuccess) {
                try {
                    std::thread(ServePipe, &service, std::move(connection)).detach();
                } catch (const std::system_error&) {
                    // No thread for it: the connection closes with its last owner.
                    services::PauseAfterFailedAccept(ENOMEM);
                }
            } else if (result == platform::kErrorAccessDenied) {
                std::fprintf(stderr, "Agent.exe: turned away a pipe client of another user\n");
            } else if (result != platform::pipe::kErrorSemTimeout) {
                services::PauseAfterFailedAccept(errno);  // out of descriptors, say
            }
        }
    }
    // Released by hand, because _exit runs no destructors.
    for (auto& pipe : pipes) pipe.reset();
    ::close(listener);
    // _exit skips the stdio flush, so it is done here. Returning instead would destroy the service
    // while connection threads may still be using it.
    std::fflush(nullptr);
    // Connections still open end with the process.
    ::_exit(0);
}

}  // namespace agent
