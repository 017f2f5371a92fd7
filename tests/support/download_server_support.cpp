/*
 * Runs servers for download tests as child processes and reads back what they logged. Loopback
 * services go through StartListeningServer, which takes the port from the line the child prints;
 * NginxServer writes a configuration, picks a free port itself and connects until it is accepted.
 * In both cases port_ stays 0 until the server is found to be listening, which is what ok()
 * reports. The destructors stop the child before the temporary folder member goes. Log lines are
 * split at tabs first and unescaped afterwards.
 */
#include "support/download_server_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace zvtest {
namespace {

using Clock = std::chrono::steady_clock;

// Starts the program with empty standard input and its errors in errFile. A negative stdoutFd
// discards the output. Returns -1 when the process could not be started.
pid_t Spawn(const std::vector<std::string>& arguments, int stdoutFd, const std::string& errFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdoutFd >= 0) {
        // The copy made by dup2 does not inherit close-on-exec, so the child keeps descriptor 1
        // while the pipe's original ends close in it.
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<char*> argv;
    // The pointers refer to the strings in arguments, which stay alive through the spawn; the list
    // must end with a null pointer.
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void Stop(pid_t pid) {
    // Must come first: kill with 0 or -1 would signal a whole group of processes instead of one
    // child.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // 200 rounds of 10 ms give the process about 2 s to end by itself. waitpid also reaps it, so
    // no zombie is left.
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    // May block without a limit of its own, since SIGKILL cannot be caught or ignored.
    waitpid(pid, nullptr, 0);
}

bool CanConnect(const std::string& address, uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    close(fd);
    return ok;
}

// Returns the first match, still escaped, or an empty string when the key is absent. For key "n",
// the line "n=7", tab, "path=/a" gives "7"; comparing from the start of the field keeps "n" from
// matching inside another key.
std::string Field(const std::string& line, const std::string& key) {
    std::string prefix = key + "=";
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) {
        if (field.rfind(prefix, 0) == 0) return field.substr(prefix.size());
    }
    return {};
}

std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Two characters must follow the percent sign: "a%2Fb" becomes "a/b", while a "%4" at the
        // end is copied as it is. The two are expected to be hex digits.
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

uint16_t StartListeningServer(const std::vector<std::string>& arguments, const std::string& errFile,
                              pid_t* pid) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return 0;
    *pid = Spawn(arguments, pipeFds[1], errFile);
    // The child now holds the only write end, so if it exits early, read returns 0 and the loop
    // ends at once instead of running to the deadline.
    close(pipeFds[1]);
    // The server says "listening ADDRESS:PORT" once it accepts connections.
    std::string line;
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (*pid > 0 && line.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd ready{pipeFds[0], POLLIN, 0};
        // Waits in steps of 100 ms so that the deadline is checked even when the server prints
        // nothing.
        if (poll(&ready, 1, 100) <= 0) continue;
        char buffer[128];
        ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        // The line may arrive in several pieces, so they are collected until a newline is seen.
        line.append(buffer, static_cast<size_t>(got));
    }
    close(pipeFds[0]);
    size_t colon = line.rfind(':');
    // *pid stays set on this failure, so the caller still has a process to stop.
    if (line.rfind("listening ", 0) != 0 || colon == std::string::npos) return 0;
    return static_cast<uint16_t>(std::atoi(line.c_str() + colon + 1));
}

std::map<std::string, std::string> ParseLogFields(const std::string& line) {
    std::map<std::string, std::string> fields;
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) {
        size_t equals = field.find('=');
        if (equals == std::string::npos) continue;
        // Split at the first equals sign, before unescaping, so "path=/a%3Db" gives key "path" and
        // value "/a=b". An escaped tab or equals sign in a value thus cannot break the line apart.
        // A repeated key keeps its last value.
        fields[field.substr(0, equals)] = Unescape(field.substr(equals + 1));
    }
    return fields;
}

void StopServer(pid_t pid) {
    Stop(pid);
}

std::string HttpTestServer::BaseUrl() const {
    return "http://" + address() + ":" + std::to_string(port());
}

LoopbackService::~LoopbackService() {
    // Runs after the derived part is gone but before dir_ is destroyed, so the log folder outlasts
    // the process.
    Stop(pid_);
}

void LoopbackService::Start(std::vector<std::string> arguments) {
    arguments.insert(arguments.end(),
                     {"--address", address_, "--log", dir_.str() + "/requests.log"});
    // Both files lie in dir_, so servers that run at once do not mix their logs.
    port_ = StartListeningServer(arguments, dir_.str() + "/stderr.log", &pid_);
}

std::vector<LoggedRequest> LoopbackService::Requests() const {
    return ReadRequestLog(dir_.str() + "/requests.log");
}

LoopbackDownloadServer::LoopbackDownloadServer(const std::string& program, const std::string& root,
                                               const std::vector<std::string>& faults,
                                               const std::string& address, uint16_t port)
    : LoopbackService(address) {
    std::vector<std::string> arguments = {program, "--root", root};
    // Port 0 is expressed by leaving the option out.
    if (port != 0) {
        arguments.push_back("--port");
        arguments.push_back(std::to_string(port));
    }
    // Each rule gets its own option, in the order given: two rules become --fault A --fault B.
    for (const std::string& rule : faults) {
        arguments.push_back("--fault");
        arguments.push_back(rule);
    }
    Start(std::move(arguments));
}

std::vector<LoggedRequest> ReadRequestLog(const std::string& file) {
    std::vector<LoggedRequest> requests;
    // If the file cannot be opened, the loop does not run and the list is empty.
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        LoggedRequest r;
        // A missing number field is an empty string here and so becomes 0.
        r.timeMs = std::atoll(Field(line, "t").c_str());
        r.method = Unescape(Field(line, "method"));
        r.path = Unescape(Field(line, "path"));
        r.number = std::strtoull(Field(line, "n").c_str(), nullptr, 10);
        r.range = Unescape(Field(line, "range"));
        r.host = Unescape(Field(line, "host"));
        r.target = Unescape(Field(line, "target"));
        r.bodySize = std::strtoull(Field(line, "bodysize").c_str(), nullptr, 10);
        r.body = Unescape(Field(line, "body"));
        // A second pass collects the headers, whose names are not known in advance.
        // "h:accept=text" has its equals sign at 8, so the name is the 6 characters from position
        // 2.
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '\t')) {
            if (field.rfind("h:", 0) != 0) continue;
            size_t equals = field.find('=');
            if (equals == std::string::npos) continue;
            r.headers[field.substr(2, equals - 2)] = Unescape(field.substr(equals + 1));
        }
        requests.push_back(std::move(r));
    }
    return requests;
}

LoopbackPatchService::LoopbackPatchService(const std::string& program, const std::string& config,
                                           const std::string& address)
    : LoopbackService(address) {
    {
        // The inner block closes the file, so the configuration is fully written before the
        // service starts.
        std::ofstream out(dir_.str() + "/config.json", std::ios::trunc);
        out << config;
    }
    Start({program, "--config", dir_.str() + "/config.json"});
}

bool NginxServer::Available() {
    return access("/usr/sbin/nginx", X_OK) == 0;
}

NginxServer::NginxServer(const std::string& root, const std::string& locations) {
    // Leaves port_ at 0, so ok() is false and a test can skip.
    if (!Available()) return;
    std::string dir = dir_.str();
    // nginx cannot report a port it picked, so take a free one and retry when another process
    // got it first.
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
        uint16_t port = ClosedLoopbackPort();
        std::ofstream conf(dir + "/nginx.conf", std::ios::trunc);
        // The pid file, the access log and the temporary paths all point into this object's
        // folder, so instances do not share them.
        conf << "pid " << dir << "/nginx.pid;\n"
             << "events { worker_connections 256; }\n"
             << "http {\n"
             << "  access_log " << dir << "/access.log;\n"
             << "  client_body_temp_path " << dir << "/body;\n"
             << "  proxy_temp_path " << dir << "/proxy;\n"
             << "  fastcgi_temp_path " << dir << "/fastcgi;\n"
             << "  uwsgi_temp_path " << dir << "/uwsgi;\n"
             << "  scgi_temp_path " << dir << "/scgi;\n"
             << "  default_type application/octet-stream;\n"
             << "  sendfile on;\n"
             << "  server {\n"
             << "    listen " << address_ << ":" << port << ";\n"
             << "    root " << root << ";\n"
             << "    location = /status/400 { return 400; }\n"
             << "    location = /status/403 { return 403; }\n"
             << "    location = /status/500 { return 500; }\n"
             << locations
             << "  }\n"
             << "}\n";
        // Flushes the text to disk before nginx reads it; the stream would otherwise stay open to
        // the end of this round.
        conf.close();
        // In the foreground and without a master process, pid_ is the server itself, and stopping
        // it leaves no workers behind.
        pid_ = Spawn({"/usr/sbin/nginx", "-p", dir, "-c", dir + "/nginx.conf", "-e", "stderr", "-g",
                      "daemon off; master_process off;"},
                     -1, dir + "/stderr.log");
        if (pid_ <= 0) return;
        auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            // Checked before connecting, because if another process holds the port, a connection
            // would reach that one instead.
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                // waitpid has already reaped the process, so the old id must not reach Stop; port_
                // is still 0, which leads to the next attempt.
                pid_ = -1;  // it could not start, most likely the port was taken
                break;
            }
            if (CanConnect(address_, port)) {
                port_ = port;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

NginxServer::~NginxServer() {
    Stop(pid_);
}

uint16_t ClosedLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the system choose a free port, which getsockname then reads back. Nothing
    // reserves it after the close, so a caller that wants to listen on it must be ready to find it
    // taken.
    address.sin_port = 0;
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

}  // namespace zvtest
