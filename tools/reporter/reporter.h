#pragma once

#include <string>
#include <vector>

// The stand-in error reporter: takes what a crashed program hands over (a report, and with
// "-attachment" its dump), keeps copies in a "Reports" folder beside itself, and says in one
// line what it received.
namespace reporter {

struct Request {
    std::vector<std::string> arguments;  // as received, for the summary
    std::string report;
    std::string attachment;  // empty: none
    bool help = false;
};

// False, with the reason, for a command line that is not "REPORT [-attachment DUMP]" or
// --help.
bool ParseArguments(const std::vector<std::string>& arguments, Request* request,
                    std::string* error);

struct Kept {
    std::string name;  // the file name in the Reports folder
    unsigned long long size = 0;
    std::string failure;  // why it was not kept; empty when it was
};

// Copies the file into the folder under its own file name (replacing an older copy), readable
// by this user only. False with the reason when it cannot be read or written.
bool KeepFile(const std::string& folder, const std::string& source, Kept* kept, std::string* error);

// The one-line summary: every argument received, quoted, then each file kept (or why not).
std::string FormatSummary(const Request& request, const std::vector<Kept>& kept);

// The whole program; the exit code.
int Run(const std::vector<std::string>& arguments);

}  // namespace reporter
