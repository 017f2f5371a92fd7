/*
 * Names the run's log file after the current time, registers a sink that writes to it and
 * remembers its path. StartFileLog sets that path, IsCurrentLogPath compares others with it, and
 * Shutdown in the registry has it forgotten once the sinks are gone. The path is shared between
 * threads, so every access holds its mutex.
 */
#include "log/log_file.h"

#include <filesystem>
#include <mutex>

#include "core/time/time.h"
#include "log/file_sink.h"
#include "log/sink_registry.h"

namespace hlvn::log {
namespace {

struct CurrentLog {
    std::mutex lock;
    std::string path;  // lexically normal; empty when no log runs
};

CurrentLog& GetCurrentLog() {
    // Never destroyed, like the sink registry that holds the file.
    static CurrentLog* current = new CurrentLog;
    return *current;
}

// Works on the text alone, without the disk: "Logs/./a.log" equals "Logs/a.log", but a relative
// path never equals its absolute form.
std::string Normal(const std::string& path) {
    return std::filesystem::path(path).lexically_normal().string();
}

// Fills from the right and pads with zeros, so 7 in two digits gives "07"; higher digits that do
// not fit are dropped. The buffer allows at most 8 digits.
void AppendDigits(std::string& out, int value, int digits) {
    char text[8];
    for (int i = digits - 1; i >= 0; --i) {
        text[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.append(text, static_cast<size_t>(digits));
}

}  // namespace

std::string StartFileLog(const std::string& folder, const std::string& fileName) {
    MarkStarted();
    std::string path = (std::filesystem::path(folder) / fileName).string();
    std::string logPath = MakeTimestampedLogPath(path);
    {
        CurrentLog& current = GetCurrentLog();
        std::lock_guard<std::mutex> lock(current.lock);
        // The path is known before the sink is registered, so there is no moment when the sink is
        // in use but its file goes unrecognized.
        current.path = Normal(logPath);
    }
    AddSink(new FileSink(logPath));
    return logPath;
}

std::string MakeTimestampedLogPath(const std::string& path) {
    Zelvarn::Time::Calendar c{};
    Zelvarn::Time::ToCalendar(Zelvarn::Time::Now(), c);
    std::string stamp;
    AppendDigits(stamp, c.year, 4);
    AppendDigits(stamp, c.month, 2);
    AppendDigits(stamp, c.day, 2);
    stamp.push_back('T');
    AppendDigits(stamp, c.hour, 2);
    AppendDigits(stamp, c.minute, 2);
    AppendDigits(stamp, c.second, 2);
    // The division cuts off: 999 nanoseconds give 0 and therefore no fraction.
    int microseconds = c.nanosecond / 1000;
    if (microseconds != 0) {
        stamp.push_back('.');
        AppendDigits(stamp, microseconds, 6);
    }
    std::string::size_type dot = FindLastDot(path);
    if (dot == std::string::npos) return path + "-" + stamp;
    return path.substr(0, dot) + "-" + stamp + path.substr(dot);
}

std::string::size_type FindLastDot(const std::string& path) {
    return path.rfind('.');
}

bool IsCurrentLogPath(const std::string& path) {
    CurrentLog& current = GetCurrentLog();
    std::lock_guard<std::mutex> lock(current.lock);
    // Without the check for empty, an empty path would match while no log runs.
    return !current.path.empty() && current.path == Normal(path);
}

void ForgetCurrentLogPath() {
    CurrentLog& current = GetCurrentLog();
    std::lock_guard<std::mutex> lock(current.lock);
    current.path.clear();
}

}  // namespace hlvn::log
