// patch_service: answers the setup's version query on a loopback address, from a JSON
// configuration, with scripted misbehaviour per request.

#include <cstdio>
#include <string>

#include "option_reader.h"
#include "patch_service.h"
#include "port_file.h"
#include "service_basics.h"

namespace {

// Ends with an empty line because --help prints the configuration help straight after it.
constexpr char kUsage[] =
    "Usage: patch_service --config FILE [--port N] [--address 127.x.y.z] [--port-file FILE]\n"
    "                     [--log FILE]\n"
    "\n"
    "Answers the setup's version query: a POST (to any path) whose body is\n"
    "<version program=\"CLNT\"><record program=\"..\" component=\"..\" version=\"..\" />...\n"
    "</version>, with an XML document holding one <record program component>VALUE</record> per\n"
    "record it knows. The values, ';'-separated:\n"
    "  (PRODUCT, Win)  setup_manifest;region;;setup_build\n"
    "  (Agnt, Win)     region;;;;agent_build;agent_manifest\n"
    "  (Agnt, cdn)     region\n"
    "A body that is not a version query gets 400, any other method 405. It listens on a loopback\n"
    "address only (default 127.0.0.1); port 0, the default, takes any free port. Once it listens\n"
    "it prints \"listening ADDRESS:PORT\" on standard output and writes the port to the\n"
    "--port-file, if given. Every request is logged as one line of tab-separated fields to the\n"
    "--log file: t= (milliseconds since 1970), method=, path=, n= (the POST's number), h:NAME=\n"
    "for each header, bodysize= and body= (values with %XX escapes). It runs until it is stopped\n"
    "(SIGTERM or SIGINT).\n"
    "\n";

// Returns the exit status so that main can report and leave in one statement. A fatal accept error
// in the service exits with 1 instead.
int Fail(const std::string& message) {
    std::fprintf(stderr, "patch_service: %s\n", message.c_str());
    return 2;
}

}  // namespace

// Reads the options and the configuration first, so mistakes in them end the program before a port
// is bound.
int main(int argc, char** argv) {
    services::PatchServiceOptions options;
    std::string portFile;
    std::string configFile;
    tools::OptionReader reader(argc, argv, {"--port", "--address", "--port-file", "--log", "--config"});
    while (reader.Next()) {
        // Help wins as soon as it is met: later options are not read and --config is not needed.
        if (reader.help()) {
            std::fputs(kUsage, stdout);
            std::fputs(services::kPatchConfigHelp, stdout);
            return 0;
        }
        const std::string& arg = reader.name();
        const std::string& value = reader.value();
        if (arg == "--port") {
            if (!tools::ParsePort(value, &options.port)) return Fail("bad port " + value);
        } else if (arg == "--address") {
            options.address = value;
        } else if (arg == "--port-file") {
            portFile = value;
        } else if (arg == "--log") {
            options.logFile = value;
        } else {
            // This is --config, the only name given to the reader without a test of its own above.
            // A new option needs its branch before this one, or its value would land here.
            configFile = value;
        }
    }
    // Looked at after the loop, which ends when Next returns false.
    if (!reader.error().empty()) return Fail(reader.error());
    if (configFile.empty()) return Fail("--config FILE is required (see --help)");
    std::string text, error;
    if (!services::ReadTextFile(configFile, &text, &error)) return Fail(error);
    // The parser sees only the text, so the file name is put in front of its message here.
    if (!services::ParsePatchConfig(text, &options.config, &error))
        return Fail(configFile + ": " + error);

    services::StopSignals signals;
    if (!signals.Open(&error)) return Fail(error);
    // The options are moved away here; from now on the address and port are asked of the service.
    services::PatchService service(std::move(options));
    // The order of the conditions matters: with port 0 the real port is known only after Listen,
    // so the announcement follows it, and serving starts last. The first failure skips the rest
    // and leaves its message in error.
    if (!service.Listen(&error) ||
        !services::AnnounceListening(service.address(), service.port(), portFile, &error) ||
        !signals.Serve([&] { service.Run(); }, [&] { service.Stop(); }, &error))
        return Fail(error);
    return 0;
}
