/*
 * Runs the collector as a child process and turns the files it writes into CollectedRequest
 * values. The constructor starts it and learns its port, Requests() parses the log from the
 * beginning on each call, and WaitForRequests() repeats that until enough entries are there.
 * ProtocDecode and TestLoopbackAddress are independent helpers for the same tests.
 */
#include "support/collector_support.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "support/child_process_support.h"
#include "support/download_server_support.h"

namespace zvtest {

CollectorProcess::CollectorProcess(const std::string& program, const std::string& address,
                                   uint16_t port)
    : address_(address) {
    std::filesystem::create_directories(dir_.path() / "out");
    // A result of 0 makes ok() false, but pid_ may still name a running process, which the
    // destructor then stops.
    port_ = StartListeningServer({program, "--address", address, "--port", std::to_string(port),
                                  "--out", (dir_.path() / "out").string()},
                                 dir_.str() + "/stderr.log", &pid_);
}

CollectorProcess::~CollectorProcess() {
    // Runs before the members are destroyed, so the process has ended by the time dir_ goes.
    StopServer(pid_);
}

std::vector<CollectedRequest> CollectorProcess::Requests() const {
    std::vector<CollectedRequest> requests;
    std::ifstream in(dir_.path() / "out" / "requests.log");
    std::string line;
    while (std::getline(in, line)) {
        std::map<std::string, std::string> fields = ParseLogFields(line);
        CollectedRequest r;
        r.number = std::strtoull(fields["n"].c_str(), nullptr, 10);
        r.method = fields["method"];
        r.path = fields["path"];
        r.type = fields["type"];
        // Tested with count before any [] access, because [] would insert an empty entry and hide
        // the difference between no decoding and an empty one.
        r.decoded = fields.count("decoded") != 0;
        r.text = r.decoded ? fields["decoded"] : "";
        for (const auto& [key, value] : fields) {
            if (key.rfind("h:", 0) == 0) r.headers[key.substr(2)] = value;
        }
        // The body is in a file named after the request number: request 3 is read from out/3.body.
        r.body = ReadFile(dir_.path() / "out" / (std::to_string(r.number) + ".body"));
        requests.push_back(std::move(r));
    }
    return requests;
}

std::vector<CollectedRequest> CollectorProcess::WaitForRequests(size_t count) const {
    std::vector<CollectedRequest> requests;
    WaitFor(
        [&] {
            requests = Requests();
            return requests.size() >= count;
        },
        std::chrono::seconds(10));
    // After a timeout this is the last list read, which may be shorter than count, so callers must
    // check its size.
    return requests;
}

std::string ProtocDecode(const std::string& protoDir, const std::string& protoFile,
                         const std::string& type, const std::string& body) {
    TempDir dir;
    WriteFile(dir / "body", body);
    // The shell is there only to redirect the body into standard input. Names travel as $1 to $4
    // ("sh" fills $0), so spaces or quotes in them are not parsed, and exec makes the exit code or
    // signal that of protoc itself.
    ChildResult result =
        RunChild({"/bin/sh", "-c", "exec protoc --decode=\"$1\" -I \"$2\" \"$3\" < \"$4\"", "sh",
                  type, protoDir, protoFile, (dir / "body").string()},
                 dir.str(), std::chrono::seconds(30));
    if (!result.exited || result.exitCode != 0) {
        std::fprintf(stderr, "protoc --decode=%s failed (exit %d, signal %d): %s\n", type.c_str(),
                     result.exitCode, result.signal, result.errors.c_str());
        return {};
    }
    return result.output;
}

std::string TestLoopbackAddress() {
    static std::atomic<unsigned> counter{0};
    unsigned n = counter++;
    unsigned pid = static_cast<unsigned>(getpid());
    // The low 16 bits of the process id, then the call's number; never 127.0.0.1.
    return "127." + std::to_string((pid >> 8) & 0xFF) + "." + std::to_string(pid & 0xFF) + "." +
           std::to_string(2 + n % 250);
}

}  // namespace zvtest
