#pragma once

#include <ostream>
#include <sstream>

#include "log/entry.h"
#include "log/source.h"

namespace hlvn::log {

// One context value per thread, kept once logging has started.
struct ThreadState {
    int value = 0;
};

// Appends the text, or "(null)" for a null pointer.
void AppendCString(std::ostream& stream, const char* text);

// One statement: built with the source and level, collects the message, and hands the entry
// to the sinks when it ends.
class Record {
  public:
    Record(const Source& source, int level);
    ~Record();

    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    template <typename T>
    Record& operator<<(const T& value) {
        stream_ << value;
        return *this;
    }
    Record& operator<<(const char* text) {
        AppendCString(stream_, text);
        return *this;
    }
    Record& operator<<(char* text) { return *this << static_cast<const char*>(text); }

    std::ostream& Stream() { return stream_; }

  private:
    ThreadState* threadState_;  // null before logging has started
    Entry entry_;
    std::ostringstream stream_;
};

// Drops the calling thread's state; the next statement after a start creates it again.
void ClearThreadValues();

// Turns a statement expression into void, so that HLVN_LOG works as an expression.
struct RecordVoidify {
    void operator&(Record&) {}
};

}  // namespace hlvn::log

// A log statement: HLVN_LOG(source, 2) << "text " << value;
// Nothing is built, formatted or evaluated after the macro when the level is below the
// source's threshold.
#define HLVN_LOG(source, level)         \
    ((source).GetThreshold() > (level)) \
        ? (void)0                       \
        : ::hlvn::log::RecordVoidify() & ::hlvn::log::Record((source), (level))
