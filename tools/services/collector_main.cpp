// analytics_collector: the analytics collection server, on a loopback address.

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

#include "collector.h"
#include "option_reader.h"
#include "port_file.h"
#include "service_basics.h"

namespace {

// HelpAndClearErrors looks for "--out DIR" in this text, so a change to that wording has to be
// made in the test as well.
constexpr char kUsage[] =
    "Usage: analytics_collector [--address 127.x.y.z] [--port N] [--port-file FILE] [--out DIR]\n"
    "\n"
    "Stands in for the analytics collection server. Listens on a loopback address only\n"
    "(default 127.0.0.1) on port 3724, or N (0 takes any free port), and answers every POST\n"
    "with 200 and an empty body (other methods get 405). Once it listens it prints\n"
    "\"listening ADDRESS:PORT\" and writes the port to the --port-file, if given.\n"
    "\n"
    "Each POST is printed as one readable line: its number, method, path, message type (the\n"
    "irrh-x-proto-message-type header) and the body decoded as that message. With --out DIR\n"
    "(an existing folder) the body is also kept as DIR/N.body and a line of tab-separated\n"
    "fields is added to DIR/requests.log: n=, t= (milliseconds since 1970), method=, path=,\n"
    "h:NAME= for every header (lower-case names), bodysize=, type=, and decoded= (the message\n"
    "in text form) or undecoded= when the body is not a known message; values use %XX escapes\n"
    "for control characters and '%'. It runs until it is stopped (SIGTERM or SIGINT).\n";

// Gives back 2 so that main can end with "return Fail(...)"; --help is the other early way out and
// ends with 0.
int Fail(const std::string& message) {
    std::fprintf(stderr, "analytics_collector: %s\n", message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    services::CollectorOptions options;
    std::string portFile;
    // These are the options that take a value. In the loop below --out has no test of its own but
    // falls to the last branch, so an option added here needs a branch above that one, or its
    // value is taken as the folder.
    tools::OptionReader reader(argc, argv, {"--address", "--port", "--port-file", "--out"});
    while (reader.Next()) {
        if (reader.help()) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        const std::string& arg = reader.name();
        const std::string& value = reader.value();
        if (arg == "--address") {
            options.address = value;
        } else if (arg == "--port") {
            if (!tools::ParsePort(value, &options.port)) return Fail("bad port " + value);
        } else if (arg == "--port-file") {
            portFile = value;
        } else {
            options.outDir = value;
            // "out//" becomes "out", while "/" keeps its one character and does not turn into the
            // empty string that means no folder.
            while (options.outDir.size() > 1 && options.outDir.back() == '/')
                options.outDir.pop_back();
        }
    }
    // Checked after the loop, which also ends when the reader meets an unknown option or a missing
    // value.
    if (!reader.error().empty()) return Fail(reader.error());

    // A reader of standard output or a client that goes away must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    services::StopSignals signals;
    std::string error;
    if (!signals.Open(&error)) return Fail(error);
    services::Collector collector(std::move(options));
    // The steps run from left to right and stop at the first failure, whose message is then in
    // error. Listen has to come first: with --port 0 the port to announce is known only once it
    // has bound.
    if (!collector.Listen(&error) ||
        !services::AnnounceListening(collector.address(), collector.port(), portFile, &error) ||
        !signals.Serve([&] { collector.Run(); }, [&] { collector.Stop(); }, &error))
        return Fail(error);
    return 0;
}
