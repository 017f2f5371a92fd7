/*
 * Runs the patch service program as a child process and checks, from outside, its help text and
 * the exit code and message for command lines and configuration files it must refuse. One table
 * drives the refusals: a row is run in a temporary folder holding the planted files, which is how
 * bare names like bad.json are found.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/child_process_support.h"
#include "support/planted_file_support.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

zvtest::ChildResult RunService(const std::vector<std::string>& arguments, const std::string& folder) {
    std::vector<std::string> argv = {ZV_PATCH_SERVICE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return zvtest::RunChild(argv, folder, 10s);
}

TEST(PatchServiceProgram, HelpAndClearErrors) {
    zvtest::TempDir dir;
    std::ofstream(dir / "bad.json") << R"({"requests": [{"numbers": "x"}]})";
    std::ofstream(dir / "good.json") << "{}";
    // Opening a FIFO for reading normally waits for a writer, and none comes here, so a service
    // that opened it plainly would hang instead of refusing it.
    zvtest::Plant(dir / "pipe.json", zvtest::Planted::kFifo);
    zvtest::Plant(dir / "folder.json", zvtest::Planted::kFolder);
    zvtest::ChildResult help = RunService({"--help"}, dir.str());
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("--config FILE"), std::string::npos);
    EXPECT_NE(help.output.find("\"requests\""), std::string::npos);

    // The last two rows differ in whether a value follows, as an unknown option must be named
    // either way, not taken for a missing value.
    struct Case {
        std::vector<std::string> arguments;
        const char* error;
    } cases[] = {
        {{}, "--config FILE is required"},
        {{"--config"}, "missing value for --config"},
        {{"--config", "missing.json"}, "cannot read missing.json"},
        {{"--config", "pipe.json"}, "cannot read pipe.json: it is not a regular file"},
        {{"--config", "folder.json"}, "cannot read folder.json: it is a folder"},
        {{"--config", "bad.json"}, "bad.json: request step 1: bad numbers"},
        {{"--config", "good.json", "--address", "10.1.2.3"}, "loopback"},
        {{"--config", "good.json", "--port", "70000"}, "bad port 70000"},
        {{"--config", "good.json", "--verbose", "1"}, "unknown option --verbose"},
        {{"--config", "good.json", "--verbose"}, "unknown option --verbose"},
    };
    for (const Case& c : cases) {
        zvtest::ChildResult result = RunService(c.arguments, dir.str());
        EXPECT_EQ(result.exitCode, 2) << c.error;
        EXPECT_NE(result.errors.find(c.error), std::string::npos) << result.errors;
    }
}

}  // namespace
