// Slots, file names and the closing of idle files.
#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/clog/log_state.h"
#include "core/file/file.h"
#include "core/time/time.h"
#include "platform/file/file_api.h"
#include "platform/file/safe_open.h"

namespace Zelvarn::Log {

namespace {

// New log files get 0644 under the umask; the C runtime's fopen would give 0666.
FILE* OpenFile(const char* path, const char* mode) {
    int flags = 0;
    const bool plus = strchr(mode, '+') != nullptr;
    switch (mode[0]) {
        case 'a':
            flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
            break;
        case 'w':
            flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
            break;
        case 'r':
            flags |= plus ? O_RDWR : O_RDONLY;
            break;
        default:
            return nullptr;
    }
    // No link, FIFO or second name planted at a log's name is written through.
    int fd = platform::SafeOpen(path, flags, 0644);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, mode);
    // A failed fdopen does not take over the descriptor, so it is closed here or it would leak.
    if (!file) platform::Files().Close(fd);
    return file;
}

bool Exists(const char* path) {
    platform::FileStatus status;
    return platform::Files().StatPath(path, true, &status) == 0;
}

// The least recently written slot, among those with or without an open file.
FileSlot* LeastRecentlyWritten(bool withFile, uint32_t now) {
    FileSlot* best = nullptr;
    for (FileSlot& slot : GetState().slots) {
        if ((slot.file != nullptr) != withFile) continue;
        // Unsigned subtraction keeps the age right when the clock wraps: with now 5 and a last
        // write at 4294967290 the age is 11. Comparing the raw times would take that slot for the
        // newest.
        if (!best || now - slot.lastWrittenAt > now - best->lastWrittenAt) best = &slot;
    }
    return best;
}

bool Append(std::string& out, const char* text, size_t limit) {
    out += text;
    return out.size() <= limit;
}

}  // namespace

FileSlot* FindFileSlot(const char* pattern) {
    State& state = GetState();
    // Slots are matched by the pattern as given, not by channel or finished path, so channels that
    // pass the same pattern share one slot and one file.
    for (FileSlot& slot : state.slots)
        if (slot.name && strcmp(slot.name, pattern) == 0) return &slot;
    for (FileSlot& slot : state.slots)
        if (!slot.name) return &slot;
    const uint32_t now = NowMs();
    if (FileSlot* closed = LeastRecentlyWritten(false, now)) return closed;
    // Reached only when every slot has an open file, so a slot is found here and the pointer is
    // not null.
    FileSlot* open = LeastRecentlyWritten(true, now);
    fclose(open->file);
    open->file = nullptr;
    return open;
}

bool BuildFileName(int32_t channel, const char* pattern, char* out) {
    // The path is copied in only at the very end, so out is an empty string after each false
    // return.
    out[0] = 0;
    if (!pattern) return false;
    std::string text = pattern;
    for (char& c : text)
        if (c == '\\') c = '/';
    const size_t cut = text.find_last_of('/');
    const std::string folder = cut == std::string::npos ? std::string() : text.substr(0, cut);
    const std::string file = cut == std::string::npos ? text : text.substr(cut + 1);

    std::string path;
    if (!File::IsAbsolutePath(text.c_str())) {
        State& state = GetState();
        const std::string& zero = state.channels[0].directory;
        const std::string& own = state.channels[channel].directory;
        // An absolute pattern has skipped this choice. Otherwise the channel's own directory wins
        // if it is absolute or channel 0's is relative, and only a relative one is put behind an
        // absolute directory of channel 0.
        if (zero.empty() || own.empty() || channel == 0) {
            path = own.empty() ? zero : own;
        } else if (!File::IsAbsolutePath(zero.c_str()) || File::IsAbsolutePath(own.c_str())) {
            path = own;
        } else {
            path = zero + own;
            if (path.size() > 512) return false;
        }
    }
    // With directory "/srv/log" and pattern "net\%T.txt", folder is "net" and path becomes
    // "/srv/log/net/". Only the part after the last slash has its '%' pairs replaced.
    if (!folder.empty()) {
        if (!path.empty() && path.back() != '/') path += '/';
        path += folder;
    }
    if (!path.empty() && path.back() != '/') path += '/';
    if (path.size() > kMaxPath) return false;
    // An empty path means the working directory, so there is nothing to create. The folder is made
    // before the name is checked, so a later false can leave it behind.
    if (!path.empty() && !File::IsDirectory(path.c_str()) &&
        !File::CreateDirectory(path.c_str(), false))
        return false;

    Time::Calendar start;
    // The stamps come from the library's start, not from the current time, so a file that was
    // closed for being idle is reopened under the same name. Hour 4, minute 5, second 6 end a %T
    // stamp as 040506.
    Time::ToCalendar(GetState().startTime, start);
    std::string name;
    for (size_t i = 0; i < file.size(); ++i) {
        if (file[i] != '%') {
            name += file[i];
        } else if (i + 1 < file.size()) {
            char stamp[32];
            switch (file[++i]) {
                case '%':
                    name += '%';
                    break;
                case 'T':
                    snprintf(stamp, sizeof stamp, "%02d%02d%02d-%02d%02d%02d", start.year % 100,
                             start.month, start.day, start.hour, start.minute, start.second);
                    name += stamp;
                    break;
                case 'Y':
                    snprintf(stamp, sizeof stamp, "%02d%02d%02d", start.year % 100, start.month,
                             start.day);
                    name += stamp;
                    break;
                default:
                    break;  // any other pair gives nothing
            }
        }  // a '%' at the very end gives nothing too
        if (name.size() > kMaxFileName) return false;
    }
    // A pattern such as "net/" or "net/%q" leaves no name and is refused. A path of exactly 1024
    // characters still fits, as out has one more byte for the NUL.
    if (name.empty() || !Append(path, name.c_str(), kMaxPath)) return false;
    memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

// Needs the lock held and a channel already in the table, since it indexes channels directly. A
// slot whose file is open is returned at once and keeps the channel that opened it, whose limits
// go on deciding when it closes.
FileSlot* OpenChannelFile(int32_t channel, const char* pattern) {
    if (!pattern) return nullptr;
    State& state = GetState();
    FileSlot* slot = FindFileSlot(pattern);
    if (slot->file) return slot;

    char path[kMaxPath + 1];
    if (!BuildFileName(channel, pattern, path)) return nullptr;
    // The name must be stored in the slot before the path is interned: the second call may compact
    // the pool, and it moves only strings that a slot points at.
    slot->name = state.pool.Intern(pattern, state.slots, kFileSlots);
    slot->path = state.pool.Intern(path, state.slots, kFileSlots);
    slot->openedAt = slot->lastWrittenAt = NowMs();
    slot->channel = channel;

    const char* mode = ModeOf(channel);
    // Asked before OpenFile, which would create the file and make the answer true each time. Other
    // modes count as not existed, so a file truncated by "w" gets its day header again.
    const bool existed = mode[0] == 'a' && Exists(slot->path);
    slot->file = OpenFile(slot->path, mode);
    if (!slot->file) return nullptr;

    const Channel& own = state.channels[channel];
    const Channel& zero = state.channels[0];
    HeaderBuilder session = own.sessionHeader ? own.sessionHeader : zero.sessionHeader;
    HeaderBuilder day = own.dayHeader ? own.dayHeader : zero.dayHeader;
    char header[kHeaderSize];
    // The slot's first successful open writes the session header. Later opens write the day
    // header, and in append mode only if the file has gone since it was closed.
    if (!slot->headerWritten) {
        if (session) {
            session(header, sizeof header);
            fprintf(slot->file, "%s", header);
        }
        slot->headerWritten = true;
    } else if (!existed && day) {
        day(header, sizeof header);
        fprintf(slot->file, "%s", header);
    }
    return slot;
}

void CloseIdleFiles(bool all) {
    const uint32_t now = NowMs();
    for (FileSlot& slot : GetState().slots) {
        if (!slot.file) continue;
        // openedAt is not renewed by writes, so a busy file is closed too once its time is up. The
        // slot keeps its name and headerWritten, and the next write opens the file again.
        if (all || now - slot.openedAt > MaxOpenOf(slot.channel) ||
            now - slot.lastWrittenAt > MaxIdleOf(slot.channel)) {
            fclose(slot.file);
            slot.file = nullptr;
        }
    }
}

}  // namespace Zelvarn::Log
