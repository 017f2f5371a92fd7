#include "log/timestamp.h"

#include <cstdio>

#include "core/time/time.h"
#include "platform/thread/thread_system.h"

namespace hlvn::log {
namespace {

// Writes value as exactly `digits` decimal digits, zero-padded; answers the end.
char* PutDigits(char* out, int64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + digits;
}

// Plain arrays: nothing to construct or destroy, so they are safe from any thread at any time.
thread_local char t_timestamp[kTimestampSize];
thread_local char t_threadIdText[kThreadIdTextSize];

}  // namespace

void FormatTimestamp(int64_t time, char (&out)[kTimestampSize]) {
    Zelvarn::Time::Calendar c{};
    Zelvarn::Time::ToCalendar(time, c);
    char* p = out;
    p = PutDigits(p, c.year, 4);
    *p++ = '-';
    p = PutDigits(p, c.month, 2);
    *p++ = '-';
    p = PutDigits(p, c.day, 2);
    *p++ = ' ';
    p = PutDigits(p, c.hour, 2);
    *p++ = ':';
    p = PutDigits(p, c.minute, 2);
    *p++ = ':';
    p = PutDigits(p, c.second, 2);
    *p++ = '.';
    p = PutDigits(p, c.nanosecond / 1000, 6);
    *p = '\0';
}

const char* CurrentTimestamp() {
    FormatTimestamp(Zelvarn::Time::Now(), t_timestamp);
    return t_timestamp;
}

const char* CurrentThreadIdText() {
    platform::ThreadId id = platform::CurrentThreadId();
    if (id == 0)
        std::snprintf(t_threadIdText, sizeof t_threadIdText, "{Not-any-thread}");
    else
        std::snprintf(t_threadIdText, sizeof t_threadIdText, "%u", static_cast<unsigned>(id));
    return t_threadIdText;
}

}  // namespace hlvn::log
