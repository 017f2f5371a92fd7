/*
 * Gathers facts about the process, user, machine and time through direct system and C library
 * calls, and wraps a few operations on the process and its threads. Results go into buffers or
 * structures of the caller, and text that does not fit is cut and still terminated. Facts that
 * cannot be had stay at zero or a default in ReadMachineFacts, while the name functions return
 * false.
 */
#include "platform/crash/process_facts.h"

#include <cpuid.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace platform::crash {

namespace {

// Cut text still counts as success: "hostname" into 4 bytes gives "hos" and true. False means
// there was no buffer or no text, and then nothing is written.
bool CopyText(char* out, size_t size, const char* text) {
    if (!out || size == 0 || !text) return false;
    size_t length = std::strlen(text);
    if (length >= size) length = size - 1;
    std::memcpy(out, text, length);
    out[length] = '\0';
    return true;
}

// Moves the caller's pointer past the digits. Without digits it returns 0 and the pointer stays.
uint32_t ParseNumber(const char** text) {
    uint32_t value = 0;
    while (**text >= '0' && **text <= '9')
        value = value * 10 + static_cast<uint32_t>(*(*text)++ - '0');
    return value;
}

}  // namespace

uint32_t CurrentThreadId() {
    return static_cast<uint32_t>(::syscall(SYS_gettid));
}

uint32_t CurrentProcessId() {
    return static_cast<uint32_t>(::getpid());
}

void WriteDebugOutput(const char* text) {
    if (!text) return;
    size_t length = std::strlen(text);
    while (length > 0) {
        ssize_t done = ::write(STDERR_FILENO, text, length);
        // Any error drops the rest of the text, since there is nowhere to report it.
        if (done <= 0) return;
        text += done;
        length -= static_cast<size_t>(done);
    }
}

// _exit runs no atexit handlers or static destructors and does not flush stdio buffers.
void EndProcess(int exitCode) {
    ::_exit(exitCode);
}

void WaitForever() {
    // A handled signal ends nanosleep early, so the sleep has to be repeated.
    for (;;) {
        timespec pause{60, 0};
        ::nanosleep(&pause, nullptr);
    }
}

bool RunOnNewThread(void* (*function)(void*), void* argument, void** result) {
    pthread_t thread;
    if (::pthread_create(&thread, nullptr, function, argument) != 0) return false;
    void* value = nullptr;
    ::pthread_join(thread, &value);
    // The result may be null when the caller does not want it; it is not touched when no thread
    // was started.
    if (result) *result = value;
    return true;
}

void ReadMachineFacts(MachineFacts* out) {
    *out = MachineFacts{};
    long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure; at least one processor must be running this.
    out->processorCount = count > 0 ? static_cast<uint32_t>(count) : 1;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(0, &a, &b, &c, &d)) {
        // The vendor's name is spread over the registers in the order ebx, edx, ecx.
        out->vendorId[0] = b;
        out->vendorId[1] = d;
        out->vendorId[2] = c;
    }
    if (__get_cpuid(1, &a, &b, &c, &d)) {
        out->versionInformation = a;
        out->featureInformation = d;
        // The extended model counts for family 6 and from 15 up, the extended family just for 15.
        // For eax 0x000906EA the family is 6, the model 0xE with 9 above it, so 0x9E, and the
        // stepping 0xA: the revision is 0x9E0A.
        uint32_t family = (a >> 8) & 0xF;
        uint32_t model = (a >> 4) & 0xF;
        if (family == 0xF) family += (a >> 20) & 0xFF;
        if (family == 0x6 || family >= 0xF) model |= ((a >> 16) & 0xF) << 4;
        out->processorLevel = static_cast<uint16_t>(family);
        out->processorRevision = static_cast<uint16_t>(model << 8 | (a & 0xF));
    }
    if (__get_cpuid(0x80000001, &a, &b, &c, &d)) out->extendedFeatures = c;
    utsname names;
    if (::uname(&names) == 0) {
        const char* release = names.release;
        // "6.1.0-18" gives 6, 1 and 0, and the rest is ignored. A part that is missing becomes 0.
        out->majorVersion = ParseNumber(&release);
        if (*release == '.') ++release;
        out->minorVersion = ParseNumber(&release);
        if (*release == '.') ++release;
        out->buildNumber = ParseNumber(&release);
        char* at = out->description;
        size_t room = sizeof out->description;
        const char* parts[] = {names.sysname, " ", names.release, " ",
                               names.version, " ", names.machine};
        for (const char* part : parts) {
            size_t length = std::strlen(part);
            // The room includes the final zero, so it never falls below 1; once it is 1, the
            // remaining parts add nothing.
            if (length >= room) length = room - 1;
            std::memcpy(at, part, length);
            at += length;
            room -= length;
        }
        *at = '\0';
    }
}

bool CurrentUserName(char* out, size_t size) {
    passwd entry;
    passwd* found = nullptr;
    char buffer[4096];
    // A user without an entry is no error for getpwuid_r: it returns 0 and leaves found null. The
    // name lies in the local buffer, so it is copied before returning.
    if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) != 0 || !found) {
        return false;
    }
    return CopyText(out, size, found->pw_name);
}

bool HostName(char* out, size_t size) {
    utsname names;
    if (::uname(&names) != 0) return false;
    return CopyText(out, size, names.nodename);
}

LocalTime CurrentLocalTime() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    // Seconds and milliseconds come from the same clock reading, so they belong together even at
    // the turn of a second.
    time_t seconds = now.tv_sec;
    ::localtime_r(&seconds, &parts);
    LocalTime out;
    // tm counts years from 1900 and months from 0.
    out.year = parts.tm_year + 1900;
    out.month = parts.tm_mon + 1;
    out.day = parts.tm_mday;
    out.hour = parts.tm_hour;
    out.minute = parts.tm_min;
    out.second = parts.tm_sec;
    out.millisecond = static_cast<int>(now.tv_nsec / 1000000);
    return out;
}

}  // namespace platform::crash
