/*
 * Reads and writes download manifest items as key and value text, and works out a server's weight
 * at a time of day. Parse takes one pair at a time and returns false for a key it does not own,
 * which leaves that pair to the caller. Write formats one line after another and appends each to a
 * buffer that must already hold NUL-terminated text. ApplyTimeslot edits the sorted steps that
 * GetCurrentWeight reads.
 */
#include "streaming/manifest_items.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/time/time.h"

namespace Zelvarn::Streaming::Manifests {

namespace {

void Append(char* buffer, size_t capacity, const std::string& text) {
    if (capacity == 0 || !buffer) return;
    // A buffer with no NUL within its capacity is left untouched. Otherwise one byte is kept back
    // for the NUL: 10 characters in 16 bytes leave room for 5 more, and longer text is cut.
    const size_t used = strnlen(buffer, capacity);
    if (used >= capacity) return;
    const size_t room = capacity - used - 1;
    const size_t n = text.size() < room ? text.size() : room;
    memcpy(buffer + used, text.data(), n);
    buffer[used + n] = 0;
}

std::string Line(const char* format, const std::string& value) {
    char line[1200];
    snprintf(line, sizeof line, format, value.c_str());
    return line;
}

std::string Line(const char* format, long long value) {
    char line[64];
    snprintf(line, sizeof line, format, value);
    return line;
}

}  // namespace

// Overflow is clamped by strtoll, while callers that narrow to int32_t keep the low 32 bits, so
// 4294967297 is stored as 1.
int64_t ParseInteger(const std::string& text) {
    return strtoll(text.c_str(), nullptr, 10);
}

int64_t ParseTimeOfDay(const std::string& text) {
    int hours = 0, minutes = 0;
    // One number is enough: "7" reads as 7:00, and "8:30" as 510 minutes.
    if (sscanf(text.c_str(), "%d:%d", &hours, &minutes) < 1) return 0;
    return (int64_t{hours} * 60 + minutes) * kMinuteNanoseconds;
}

// Repeated validserver and tag lines add up; for the other keys the last line wins.
bool FileItem::Parse(const std::string& key, const std::string& value) {
    if (key == "name")
        serverFileName = value;
    else if (key == "size")
        size = ParseInteger(value);
    else if (key == "fileversion")
        fileVersion = static_cast<int32_t>(ParseInteger(value));
    else if (key == "flags")
        flags = static_cast<int32_t>(ParseInteger(value));
    else if (key == "path")
        serverPath = value;
    else if (key == "transportitem")
        transportName = value;
    else if (key == "validserver")
        validServers.push_back(value);
    else if (key == "priority")
        priority = static_cast<int32_t>(ParseInteger(value));
    else if (key == "tag")
        tags.push_back(value);
    else
        return false;
    return true;
}

void FileItem::Write(char* buffer, size_t capacity) const {
    // Without a positive size nothing is written, not even the file= line.
    if (size <= 0) return;
    Append(buffer, capacity, Line("file=%s\r\n", name));
    Append(buffer, capacity, Line("\tname=%s\r\n", serverFileName));
    Append(buffer, capacity, Line("\tsize=%lld\r\n", static_cast<long long>(size)));
    Append(buffer, capacity, Line("\tfileversion=%lld\r\n", static_cast<long long>(fileVersion)));
    Append(buffer, capacity, Line("\tflags=%lld\r\n", static_cast<long long>(flags)));
    Append(buffer, capacity, Line("\tpath=%s\r\n", serverPath));
    if (!transportName.empty())
        Append(buffer, capacity, Line("\ttransportitem=%s\r\n", transportName));
    // The default of -1 means that no priority was given, while 0 is a real one and is written.
    if (priority >= 0)
        Append(buffer, capacity, Line("\tpriority=%lld\r\n", static_cast<long long>(priority)));
    for (const std::string& tag : tags) Append(buffer, capacity, Line("\ttag=%s\r\n", tag));
}

ServerItem::ServerItem(std::string name) : ManifestItem(std::move(name)), steps{{0, 100}} {}

bool ServerItem::Parse(const std::string& key, const std::string& value) {
    if (key == "location")
        location = value;
    else if (key == "timeslotid")
        timeslotIds.push_back(value);
    else if (key == "maxretry")
        maxRetry = static_cast<int32_t>(ParseInteger(value));
    else if (key == "candeactivate")
        canDeactivate = static_cast<int32_t>(ParseInteger(value));
    else
        return false;
    return true;
}

void ServerItem::Write(char* buffer, size_t capacity) const {
    Append(buffer, capacity, Line("server=%s\r\n", name));
    Append(buffer, capacity, Line("\tlocation=%s\r\n", location));
}

int32_t ServerItem::GetCurrentWeight(int64_t timeOfDay) const {
    if (!active) return 0;
    int32_t weight = 0;
    // The last step at or before the time wins, which relies on the sort order: {0:00, 100},
    // {8:00, 50}, {12:00, 100} gives 50 at 9:00 and 100 at exactly 12:00.
    for (const auto& [time, usage] : steps) {
        if (time > timeOfDay) break;
        weight = usage;
    }
    return weight;
}

void ServerItem::ApplyTimeslot(int64_t start, int64_t end, int32_t usage) {
    if (start == end) {
        // Replaces the whole list, so the steps left by earlier slots are gone.
        steps = {{0, usage}};
    } else if (start < end) {
        InsertInterval(start, end, usage);
    } else {
        // A slot over midnight is split in two: 22:00 to 6:00 with usage 30 on a new server gives
        // {0:00, 30}, {6:00, 100}, {22:00, 30}.
        InsertInterval(0, end, usage);
        InsertInterval(start, 0, usage);
    }
}

// An end of 0:00 is the end of the day: it has no point of its own.
void ServerItem::InsertInterval(int64_t start, int64_t end, int32_t usage) {
    size_t i = 0;
    while (i < steps.size() && steps[i].first < start) ++i;
    if (i == steps.size()) {
        steps.emplace_back(start, usage);
        if (end != 0) steps.emplace_back(end, 100);
        return;
    }
    steps.insert(steps.begin() + static_cast<ptrdiff_t>(i), {start, usage});
    if (end == 0) {
        // Drops the later steps, so the usage holds until the day ends.
        steps.resize(i + 1);
        return;
    }
    steps[i + 1].first = end;
    size_t j = i + 2;
    int32_t lastRemoved = steps[i + 1].second;
    bool removed = false;
    // Steps the slot covers are removed, and the usage of the last one takes over at the end. With
    // {0:00, 100}, {8:00, 50}, {12:00, 100}, a slot from 6:00 to 13:00 with usage 20 leaves {0:00,
    // 100}, {6:00, 20}, {13:00, 100}.
    while (j < steps.size() && steps[j].first <= end) {
        lastRemoved = steps[j].second;
        removed = true;
        steps.erase(steps.begin() + static_cast<ptrdiff_t>(j));
    }
    if (removed) steps[i + 1].second = lastRemoved;
}

bool TimeslotItem::Parse(const std::string& key, const std::string& value) {
    if (key == "starttime")
        start = ParseTimeOfDay(value);
    else if (key == "endtime")
        end = ParseTimeOfDay(value);
    else if (key == "usage")
        usage = static_cast<int32_t>(ParseInteger(value));
    else
        return false;
    return true;
}

bool ServerPathItem::Parse(const std::string& key, const std::string& value) {
    if (key != "path") return false;
    path = value;
    return true;
}

void ServerPathItem::Write(char* buffer, size_t capacity) const {
    Append(buffer, capacity, Line("serverpath=%s\r\n", name));
    Append(buffer, capacity, Line("\tpath=%s\r\n", path));
}

bool TransportItem::Parse(const std::string& key, const std::string& value) {
    if (key == "md5size")
        md5Size = static_cast<int32_t>(ParseInteger(value));
    else if (key == "splitsize")
        splitSize = static_cast<int32_t>(ParseInteger(value));
    else
        return false;
    return true;
}

void TransportItem::Write(char* buffer, size_t capacity) const {
    Append(buffer, capacity, Line("transport=%s\r\n", name));
    Append(buffer, capacity, Line("\tmd5size=%lld\r\n", static_cast<long long>(md5Size)));
    Append(buffer, capacity, Line("\tsplitsize=%lld\r\n", static_cast<long long>(splitSize)));
}

bool ParameterItem::Parse(const std::string& key, const std::string& value) {
    if (key != "value") return false;
    // The parameter hides the field of the same name, hence this->.
    this->value = value;
    return true;
}

}  // namespace Zelvarn::Streaming::Manifests
