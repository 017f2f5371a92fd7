/*
 * Builds the text of a crash report using fixed buffers on the stack. The low-level writers put
 * lines, key blocks and free text into a file with CRLF line ends, while the header, register and
 * memory parts format lines for an ILogWriter. WriteFullDump joins the latter: registers if there
 * is a crash context, then the memory at the instruction and stack pointers. The header and the
 * full dump each count their entries in a global, and a call that is not the outermost one writes
 * nothing.
 */
#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/process/reentry_guard.h"
#include "debug/report.h"
#include "platform/crash/loaded_modules.h"
#include "platform/crash/private_files.h"
#include "platform/crash/process_facts.h"
#include "platform/crash/registers.h"
#include "platform/process/stack_memory.h"

namespace Zelvarn::Debug {

namespace {

using platform::crash::WritePiece;

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr uint32_t kCodeBytes = 16;
constexpr uint32_t kStackBytes = 1024;

// Separate counters, so that a header in progress does not keep a full dump from being written.
std::atomic<int32_t> g_headerEntries{0};
std::atomic<int32_t> g_fullDumpEntries{0};

// Bits 3 to 6 of the format choose the width: 0x08, 0x10 and 0x20 keep the low 8, 16 or 32 bits,
// and other values print all 64. The value 0x1234ABCD with format 0x10 comes out as abcd. The name
// is cut to 7 characters and right-aligned in 9.
void FormatRegister(const RegisterEntry& entry, char* out, size_t size) {
    char value[24];
    switch (entry.format & 0x78) {
        case 0x08:
            std::snprintf(value, sizeof value, "%2.2x", unsigned(entry.value & 0xFF));
            break;
        case 0x10:
            std::snprintf(value, sizeof value, "%4.4x", unsigned(entry.value & 0xFFFF));
            break;
        case 0x20:
            std::snprintf(value, sizeof value, "%8.8x", unsigned(entry.value & 0xFFFFFFFF));
            break;
        default:
            std::snprintf(value, sizeof value, "%16.16" PRIx64, entry.value);
            break;
    }
    std::snprintf(out, size, "%9.7s = %s", entry.name, value);
}

}  // namespace

void ScrutorReport::Printf(const char* format, ...) {
    char line[kMaxReportLine + 3];
    int length = 0;
    if (format) {
        va_list arguments;
        va_start(arguments, format);
        length = std::vsnprintf(line, kMaxReportLine + 1, format, arguments);
        va_end(arguments);
        // vsnprintf returns the length the full text would have had, so a long line is brought
        // back to what the buffer holds; a negative result is a formatting error and leaves an
        // empty line. The CR then overwrites the terminator.
        if (length < 0) length = 0;
        if (length > static_cast<int>(kMaxReportLine)) length = kMaxReportLine;
    }
    line[length] = '\r';
    line[length + 1] = '\n';
    platform::crash::WriteAll(file_, line, static_cast<size_t>(length) + 2);
}

// Unlike Printf, this does not cut the text at kMaxReportLine. A null text gives a bare line end.
void ScrutorReport::WriteLine(const char* text) {
    const WritePiece pieces[] = {{text ? text : "", text ? std::strlen(text) : 0}, {"\r\n", 2}};
    platform::crash::WriteAllVector(file_, pieces);
}

void WriteKeyBlock(ScrutorReport* report, const char* key, const char* value) {
    size_t keyLength = key ? std::strlen(key) : 0;
    // The lengths are counted by hand, so a changed literal needs its number changed too. Key
    // Locale with value enUS gives the lines <Locale:>, enUS and <:Locale>, then an empty line.
    const WritePiece pieces[] = {
        {"<", 1},         {key, keyLength},
        {":>\r\n", 4},    {value ? value : "", value ? std::strlen(value) : 0},
        {"\r\n<:", 4},    {key, keyLength},
        {">\r\n\r\n", 5},
    };
    platform::crash::WriteAllVector(report->file(), pieces);
}

// Starts with a line end, adds a CR to an LF that lacks one, and closes the last line if the text
// does not. The text a, LF, b is written as CRLF, a, CRLF, b, CRLF; an existing CRLF passes
// unchanged.
void WriteTextCrlf(int file, const char* text) {
    char buffer[1024];
    size_t used = 0;
    auto put = [&](char c) {
        // Flushed only when another character needs the space, so the final WriteAll has at least
        // one byte left.
        if (used == sizeof buffer) {
            platform::crash::WriteAll(file, buffer, used);
            used = 0;
        }
        buffer[used++] = c;
    };
    put('\r');
    put('\n');
    char previous = '\0';
    const char* at = text ? text : "";
    for (; *at; ++at) {
        if (*at == '\n' && previous != '\r') put('\r');
        put(*at);
        previous = *at;
    }
    if (previous != '\n') {
        put('\r');
        put('\n');
    }
    platform::crash::WriteAll(file, buffer, used);
}

void WriteRuleLine(ILogWriter* writer, char c, int count) {
    char line[kMaxReportLine + 1];
    // Both limits must come before memset: a negative count would turn into a huge size_t, and one
    // over kMaxReportLine would run past the buffer.
    if (count > static_cast<int>(kMaxReportLine)) count = kMaxReportLine;
    if (count < 0) count = 0;
    std::memset(line, c, static_cast<size_t>(count));
    line[count] = '\0';
    writer->Printf("%s", line);
}

void WriteReportHeader(const char* header, ILogWriter* writer) {
    ReentryGuard guard(&g_headerEntries);
    if (!guard.IsOutermost()) return;
    WriteRuleLine(writer, '=', 78);
    if (header && header[0]) {
        writer->Printf("%s", header);
        writer->Printf("%s", "");
    }
    char exe[kPathSize];
    if (!platform::crash::ReadExecutablePath(exe, sizeof exe)) exe[0] = '\0';
    writer->Printf("%-10s%s", "Exe:", exe);
    platform::crash::LocalTime now = platform::crash::CurrentLocalTime();
    // Hour 0 prints as 12 AM, 12 as 12 PM and 13 as 1 PM.
    int hour = now.hour % 12;
    if (hour == 0) hour = 12;
    const char* month = now.month >= 1 && now.month <= 12 ? kMonths[now.month - 1] : "";
    writer->Printf("%-10s%3s %2d, %4d %2d:%02d:%02d.%03d %cM", "Time:", month, now.day, now.year,
                   hour, now.minute, now.second, now.millisecond, now.hour < 12 ? 'A' : 'P');
    char user[257];
    if (!platform::crash::CurrentUserName(user, sizeof user)) {
        std::snprintf(user, sizeof user, "%s", "<unknown>");
    }
    writer->Printf("%-10s%s", "User:", user);
    // The computer name as the system gave it to Windows programs: at most 15 bytes.
    char computer[16];
    if (!platform::crash::HostName(computer, sizeof computer)) {
        std::snprintf(computer, sizeof computer, "%s", "<unknown>");
    }
    writer->Printf("%-10s%s", "Computer:", computer);
    WriteRuleLine(writer, '-', 78);
}

void WriteSectionHeader(ILogWriter* writer, const char* title) {
    writer->Printf("%s", "");
    WriteRuleLine(writer, '-', 40);
    writer->Printf("    %s", title);
    WriteRuleLine(writer, '-', 40);
    writer->Printf("%s", "");
}

void WriteHexLines(ILogWriter* writer, uint32_t count, uintptr_t start) {
    // Rounded up to whole lines of 16 bytes: 1024 gives 64 lines, and 17 would give 2.
    uint32_t lines = (count + 15) / 16;
    for (uint32_t i = 0; i < lines; ++i) {
        uintptr_t address = start + uintptr_t{i} * 16;
        char line[128];
        int used = std::snprintf(line, sizeof line, "%016" PRIXPTR ": ", address);
        uint8_t bytes[16];
        if (!platform::process::ReadOwnMemory(address, bytes, sizeof bytes)) {
            writer->Printf("%s<can't read from this address>", line);
            return;
        }
        for (int group = 0; group < 4; ++group) {
            const uint8_t* b = bytes + group * 4;
            used += std::snprintf(line + used, sizeof line - used, "%02X %02X %02X %02X  ", b[0],
                                  b[1], b[2], b[3]);
        }
        // Bytes outside printable ASCII show as dots, so line ends found in memory cannot break up
        // the dump line.
        for (uint8_t byte : bytes) line[used++] = byte >= 0x20 && byte < 0x7F ? char(byte) : '.';
        line[used] = '\0';
        writer->Printf("%s", line);
    }
}

void WriteRegisters(ILogWriter* writer, const CrashContext& context) {
    WriteSectionHeader(writer, "x86 Registers");
    uint32_t count = context.registerCount;
    if (count > kMaxRegisterEntries) count = kMaxRegisterEntries;
    char line[256];
    size_t used = 0;
    line[0] = '\0';
    for (uint32_t i = 0; i < count; ++i) {
        char entry[64];
        FormatRegister(context.registers[i], entry, sizeof entry);
        used += std::snprintf(line + used, sizeof line - used, "%s", entry);
        // Four registers to a line, with a shorter last line written after the loop: 18 entries
        // give four full lines and one of two.
        if (i % 4 == 3) {
            writer->Printf("%s", line);
            used = 0;
            line[0] = '\0';
        }
    }
    if (used > 0) writer->Printf("%s", line);
    writer->Printf("%s", "");
}

void WriteMemoryDump(ILogWriter* writer, const CrashContext* context) {
    WriteSectionHeader(writer, "Memory Dump");
    uintptr_t stack = 0;
    if (context) {
        writer->Printf("Code: %u bytes starting at (RIP = %016" PRIXPTR ")", kCodeBytes,
                       context->instructionPointer);
        writer->Printf("%s", "");
        WriteHexLines(writer, kCodeBytes, context->instructionPointer);
        writer->Printf("%s", "");
        writer->Printf("%s", "");
        stack = context->stackPointer;
    } else {
        // Without a crash context there is no code address to show, and the dump starts from the
        // current stack pointer instead.
        platform::crash::Registers registers;
        platform::crash::ReadCurrentRegisters(&registers);
        stack = registers.rsp;
    }
    writer->Printf("Stack: %u bytes starting at (RSP = %016" PRIXPTR ")", kStackBytes, stack);
    writer->Printf("%s", "");
    WriteHexLines(writer, kStackBytes, stack);
    writer->Printf("%s", "");
    writer->Printf("%s", "");
}

void WriteFullDump(ILogWriter* writer, const CrashContext* context) {
    ReentryGuard guard(&g_fullDumpEntries);
    if (!guard.IsOutermost()) return;
    WriteRuleLine(writer, '-', 78);
    if (context) WriteRegisters(writer, *context);
    WriteMemoryDump(writer, context);
    WriteRuleLine(writer, '-', 78);
}

}  // namespace Zelvarn::Debug
