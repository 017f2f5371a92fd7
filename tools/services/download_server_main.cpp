// download_server: serves a folder over HTTP on a loopback address, with scripted faults.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "download_server.h"
#include "option_reader.h"
#include "port_file.h"
#include "service_basics.h"

namespace {

// Ends with an empty line because main prints the help on fault rules straight after it.
constexpr char kUsage[] =
    "Usage: download_server --root DIR [--port N] [--address 127.x.y.z] [--port-file FILE]\n"
    "                       [--log FILE] [--fault RULE]... [--faults FILE]\n"
    "\n"
    "Serves the files below DIR over HTTP/1.1 (GET, HEAD; POST answers like GET) with byte\n"
    "ranges and If-Modified-Since, on a loopback address only (default 127.0.0.1). Port 0, the\n"
    "default, takes any free port. Once it listens it prints \"listening ADDRESS:PORT\" on\n"
    "standard output and writes the port to the --port-file, if given. Every request is logged\n"
    "as one line of tab-separated fields to the --log file: t= (milliseconds since 1970),\n"
    "method=, path=, n= (the request's number for its path), range=, host=, target=, h:NAME=\n"
    "for the other headers, bodysize= and body= (values with %XX escapes). It runs until it is\n"
    "stopped (SIGTERM or SIGINT).\n"
    "\n";

// Gives back 2 for a failed start, apart from the 3 with which DownloadServer::Die ends the
// process.
int Fail(const std::string& message) {
    std::fprintf(stderr, "download_server: %s\n", message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    services::ServerOptions options;
    std::string portFile;
    bool haveRoot = false;
    // --faults has no test of its own in the loop but falls to the last branch, so an option added
    // here needs a branch above that one, or its value is read as a file of rules.
    tools::OptionReader reader(
        argc, argv, {"--root", "--port", "--address", "--port-file", "--log", "--fault", "--faults"});
    while (reader.Next()) {
        if (reader.help()) {
            std::fputs(kUsage, stdout);
            std::fputs(services::kFaultScriptHelp, stdout);
            return 0;
        }
        const std::string& arg = reader.name();
        const std::string& value = reader.value();
        std::string error;
        if (arg == "--root") {
            // The path of a request is joined straight onto the root, so "/srv//" is cut to
            // "/srv"; a lone "/" is kept.
            options.root = value;
            while (options.root.size() > 1 && options.root.back() == '/') options.root.pop_back();
            haveRoot = true;
        } else if (arg == "--port") {
            if (!tools::ParsePort(value, &options.port)) return Fail("bad port " + value);
        } else if (arg == "--address") {
            options.address = value;
        } else if (arg == "--port-file") {
            portFile = value;
        } else if (arg == "--log") {
            options.logFile = value;
        } else if (arg == "--fault") {
            // Rules gather in one script in the order of the command line, whether they come from
            // --fault or from a --faults file. The message names the rule or file at fault.
            if (!options.faults.AddRule(value, &error))
                return Fail("--fault " + value + ": " + error);
        } else {
            std::string text;
            if (!services::ReadTextFile(value, &text, &error)) return Fail(error);
            if (!options.faults.AddRules(text, &error)) return Fail(value + ": " + error);
        }
    }
    // Comes before the check for --root, so a mistyped option is reported as such and not as a
    // missing root.
    if (!reader.error().empty()) return Fail(reader.error());
    if (!haveRoot) return Fail("--root DIR is required (see --help)");

    // Opened before the server listens, so a failure here ends the program before a port is taken
    // or announced.
    services::StopSignals signals;
    std::string error;
    if (!signals.Open(&error)) return Fail(error);
    services::DownloadServer server(std::move(options));
    // Each step runs only if the one before it succeeded. The port is read after Listen, which
    // replaces a 0 with the port really bound. Address and port come from the server because
    // options has been moved from.
    if (!server.Listen(&error) ||
        !services::AnnounceListening(server.address(), server.port(), portFile, &error) ||
        !signals.Serve([&] { server.Run(); }, [&] { server.Stop(); }, &error))
        return Fail(error);
    return 0;
}
