/*
 * Parses the command line, copies the named files into a private folder and logs one summary line.
 * Run drives the steps in order: ParseArguments fills a Request, KeepFile copies the report and
 * then the dump, FormatSummary builds the line from the Request and the Kept entries, and
 * AppendLine stores it before it is printed. Functions that can fail return false and put the
 * reason in *error, which Run sends to stderr. A file that cannot be copied does not stop the run,
 * but the exit code then becomes 1.
 */
#include "reporter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/crash/loaded_modules.h"
#include "platform/crash/private_files.h"
#include "platform/file/safe_open.h"

namespace reporter {

namespace {

constexpr char kUsage[] =
    "usage: ZelvarnError.exe REPORT [-attachment DUMP]\n"
    "\n"
    "Keeps the crash report (and its dump) that a program hands over: copies them into the\n"
    "\"Reports\" folder beside this program, readable by this user only, adds a line saying\n"
    "what was received to \"Reports/received.txt\", and prints that line.\n"
    "\n"
    "  -attachment DUMP   the dump that goes with the report\n"
    "  --help             this text\n";

// Bytes are read as unsigned so that UTF-8 bytes from 0x80 up pass through unchanged instead of
// comparing as negative and being escaped. A newline becomes \x0A, which keeps the summary on one
// line, and quotes and backslashes gain a backslash so that the end of an argument stays clear.
std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A program directly under / gives an empty string, so Run's "/Reports" suffix still forms an
// absolute path.
std::string ProgramFolder() {
    char path[4096];
    if (!platform::crash::ReadExecutablePath(path, sizeof path)) return ".";
    std::string text(path);
    size_t slash = text.find_last_of('/');
    return slash == std::string::npos ? "." : text.substr(0, slash);
}

// Appends a line to a file of this user's that only it can read, never through a link.
bool AppendLine(const std::string& path, const std::string& line, std::string* error) {
    int fd = platform::SafeOpen(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd < 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info;
    // The checks run on the open descriptor, so they describe the very file that will be written.
    // A link count above 1 means the file has another name elsewhere, and appending here would
    // change that one too.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        info.st_nlink != 1) {
        ::close(fd);
        *error = "refusing to write " + path + ": not a plain file of this user";
        return false;
    }
    std::string text = line + "\n";
    bool ok = platform::crash::WriteAll(fd, text.data(), text.size());
    ::close(fd);
    if (!ok) *error = "cannot write " + path + ": " + std::strerror(errno);
    return ok;
}

}  // namespace

bool ParseArguments(const std::vector<std::string>& arguments, Request* request,
                    std::string* error) {
    *request = Request{};
    request->arguments = arguments;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Help ends parsing at once, so later arguments are not looked at; an error in an earlier
        // one is still reported first.
        if (argument == "--help" || argument == "-h") {
            request->help = true;
            return true;
        }
        if (argument == "-attachment") {
            if (i + 1 >= arguments.size()) {
                *error = "-attachment needs the dump's path";
                return false;
            }
            // A non-empty attachment doubles as the mark that the option was seen, which is why an
            // empty path is refused below.
            if (!request->attachment.empty()) {
                *error = "only one -attachment is taken";
                return false;
            }
            // Taking the next argument here keeps it from the option check, so a dump path may
            // begin with a dash.
            request->attachment = arguments[++i];
            if (request->attachment.empty()) {
                *error = "-attachment needs the dump's path";
                return false;
            }
            continue;
        }
        if (!argument.empty() && argument[0] == '-') {
            *error = "unknown option " + Quote(argument);
            return false;
        }
        if (!request->report.empty()) {
            *error = "one report only; also got " + Quote(argument);
            return false;
        }
        request->report = argument;
    }
    if (request->report.empty()) {
        *error = "no report given";
        return false;
    }
    return true;
}

bool KeepFile(const std::string& folder, const std::string& source, Kept* kept,
              std::string* error) {
    // Only a file of its own: never what a link, or a second name of another file, leads to.
    int in = platform::SafeOpen(source.c_str(), O_RDONLY, 0);
    if (in < 0) {
        // These errors can mean that the path names a link, a folder or a special file. lstat
        // looks at the name itself, so a link gets this message even when it leads to a regular
        // file.
        if (errno == ELOOP || errno == EISDIR || errno == EACCES) {
            struct stat info;
            if (::lstat(source.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
                *error = Quote(source) + " is not a file";
                return false;
            }
        }
        *error = "cannot read " + Quote(source) + ": " + std::strerror(errno);
        return false;
    }
    struct stat info;
    if (::fstat(in, &info) != 0 || info.st_nlink != 1) {
        ::close(in);
        *error = Quote(source) + " is not a file of its own";
        return false;
    }
    kept->name = BaseName(source);
    std::string target = folder + "/" + kept->name;
    // The copy grows under a hidden name in the same folder, so a.dmp is written as .a.dmp.partial
    // and a rename can put it in place in one step. A failed copy thus leaves an older a.dmp
    // untouched.
    std::string partial = folder + "/." + kept->name + ".partial";
    int out = platform::crash::CreatePrivateFile(partial.c_str());
    if (out < 0) {
        *error = "cannot write " + Quote(partial) + ": " + std::strerror(errno);
        ::close(in);
        return false;
    }
    char buffer[64 * 1024];
    kept->size = 0;
    bool ok = true;
    for (;;) {
        ssize_t got = ::read(in, buffer, sizeof buffer);
        // An interrupted read has transferred nothing, so it is simply tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *error = "cannot read " + Quote(source) + ": " + std::strerror(errno);
            ok = false;
            break;
        }
        if (got == 0) break;
        if (!platform::crash::WriteAll(out, buffer, static_cast<size_t>(got))) {
            *error = "cannot write " + Quote(partial) + ": " + std::strerror(errno);
            ok = false;
            break;
        }
        kept->size += static_cast<unsigned long long>(got);
    }
    ::close(in);
    // close can report a write error that came late, so its result counts too. It runs even after
    // a failed copy, but then the first error message is kept.
    if (::close(out) != 0 && ok) {
        *error = "cannot write " + Quote(partial) + ": " + std::strerror(errno);
        ok = false;
    }
    // The rename replaces the name itself, never what an older entry of that name points to.
    if (ok && ::rename(partial.c_str(), target.c_str()) != 0) {
        *error = "cannot store " + Quote(target) + ": " + std::strerror(errno);
        ok = false;
    }
    if (!ok) ::unlink(partial.c_str());
    return ok;
}

std::string FormatSummary(const Request& request, const std::vector<Kept>& kept) {
    std::string line = "received";
    for (const std::string& argument : request.arguments) line += " " + Quote(argument);
    line += "; kept";
    for (size_t i = 0; i < kept.size(); ++i) {
        line += (i ? ", " : " ") + Quote(kept[i].name);
        // A failed file shows no size, since part of it may have been counted before the error.
        if (kept[i].failure.empty()) {
            line += " (" + std::to_string(kept[i].size) + " bytes)";
        } else {
            line += " (not kept: " + kept[i].failure + ")";
        }
    }
    return line;
}

int Run(const std::vector<std::string>& arguments) {
    Request request;
    std::string error;
    // Parsing comes before the folder is made, so a wrong command line leaves nothing on disk.
    if (!ParseArguments(arguments, &request, &error)) {
        std::fprintf(stderr, "ZelvarnError.exe: %s\n\n%s", error.c_str(), kUsage);
        return 2;
    }
    if (request.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::string folder = ProgramFolder() + "/Reports";
    if (int failure = platform::crash::MakePrivateFolder(folder.c_str())) {
        std::fprintf(stderr, "ZelvarnError.exe: cannot use %s: %s\n", Quote(folder).c_str(),
                     failure == EEXIST ? "not a folder of this user" : std::strerror(failure));
        return 1;
    }
    // What can be kept is kept: a report without its dump is still worth having.
    std::vector<Kept> kept;
    bool all = true;
    for (const std::string* file : {&request.report, &request.attachment}) {
        if (file->empty()) continue;
        Kept one;
        if (!KeepFile(folder, *file, &one, &error)) {
            std::fprintf(stderr, "ZelvarnError.exe: %s\n", error.c_str());
            // KeepFile may have failed before it set the name, so it is set here for the summary.
            one.name = BaseName(*file);
            one.failure = error;
            all = false;
        }
        kept.push_back(one);
    }
    std::string summary = FormatSummary(request, kept);
    // Without the logged line the run counts as failed and prints no summary, even though finished
    // copies stay in the folder.
    if (!AppendLine(folder + "/received.txt", summary, &error)) {
        std::fprintf(stderr, "ZelvarnError.exe: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", summary.c_str());
    return all ? 0 : 1;
}

}  // namespace reporter
