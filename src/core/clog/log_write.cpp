/*
 * Formats log lines and header blocks and writes them to the file of a channel's slot. Write takes
 * the lock and holds it while WriteV opens the file, stamps the line and prints the text, so lines
 * of different threads do not mix and the idle pass cannot close the file in between. The header
 * builders are called through the channel's pointers when a file is opened, also under the lock.
 */
#include <cstdarg>
#include <cstdio>

#include "core/clog/clog.h"
#include "core/clog/log_state.h"
#include "core/string/format.h"
#include "core/system/get_computer_name.h"
#include "core/time/time.h"

namespace Zelvarn::Log {

namespace {

#define ZV_LOG_RULE "#-----------------------------------------------------------\n"

}  // namespace

void BuildSessionHeader(char* buffer, size_t size) {
    Time::Calendar c;
    Time::ToCalendar(GetState().startTime, c);
    char computer[System::kComputerNameBufferSize];
    System::GetComputerName(computer);
    // Dividing nanoseconds by 100000 leaves ten-thousandths of a second: 123456789 prints as 1234.
    String::Format(size, buffer,
                   "\n" ZV_LOG_RULE
                   "# System started at %04d-%02d-%02d %02d:%02d:%02d.%04d\n"
                   "# system: %s\n" ZV_LOG_RULE,
                   c.year, c.month, c.day, c.hour, c.minute, c.second, c.nanosecond / 100000,
                   computer);
}

void BuildDayHeader(char* buffer, size_t size) {
    Time::Calendar c;
    Time::ToCalendar(Time::Now(), c);
    char computer[System::kComputerNameBufferSize];
    System::GetComputerName(computer);
    String::Format(size, buffer, "\n" ZV_LOG_RULE "# %04d-%02d-%02d\n# system: %s\n" ZV_LOG_RULE,
                   c.year, c.month, c.day, computer);
}

void WriteLineStamp(FILE* file, int64_t time) {
    Time::Calendar c;
    Time::ToCalendar(time, c);
    fprintf(file, "%02d:%02d:%02d.%04d ", c.hour, c.minute, c.second, c.nanosecond / 100000);
}

void WriteV(int32_t channel, const char* pattern, const char* format, va_list arguments) {
    // Returns before the file is opened, so channel 4 or a null format creates no file.
    if (channel == 4 || !format) return;
    FileSlot* slot = OpenChannelFile(channel, pattern);
    if (!slot) return;
    if (!HasNoLineStamps(channel)) WriteLineStamp(slot->file, Time::Now());
    vfprintf(slot->file, format, arguments);
    slot->lastWrittenAt = NowMs();
}

void Write(int32_t channel, const char* pattern, const char* format, ...) {
    // A refused Lock holds nothing, so this return must not call Unlock.
    if (!Lock(channel)) return;
    if (!IsDisabled(channel)) {
        va_list arguments;
        va_start(arguments, format);
        WriteV(channel, pattern, format, arguments);
        va_end(arguments);
    }
    Unlock();
}

}  // namespace Zelvarn::Log
