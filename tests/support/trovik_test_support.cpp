/*
 * Fixture and error probe for archive tests. SetUp starts the library and resets its settings, the
 * open helpers register handles through Track, and TearDown closes what is left. ErrorWatch notes
 * a position in the calling thread's message list and later looks only at newer entries, so it
 * must be created and queried on the same thread.
 */
#include "support/trovik_test_support.h"

#include <algorithm>
#include <cstring>

#include "core/error/thread_error.h"
#include "core/startup/startup.h"
#include "core/string/bounded.h"
#include "trovik/memory_file.h"

namespace zvtest {

using namespace Zelvarn::Trovik;

namespace {

// The list head is the newest message. If its sequence is 7, the watch starts at 8; with no
// messages it starts at 0.
uint32_t NextSequence() {
    const Zelvarn::File::ThreadError* record = Zelvarn::File::GetThreadError();
    return record && record->messages ? record->messages->sequence + 1 : 0;
}

}  // namespace

ErrorWatch::ErrorWatch() : first_(NextSequence()) {}

bool ErrorWatch::Has(int64_t code, const std::string& text) const {
    const Zelvarn::File::ThreadError* record = Zelvarn::File::GetThreadError();
    for (const Zelvarn::File::ErrorMessage* m = record ? record->messages : nullptr; m;
         m = m->next) {
        // Sequences fall along the list, so the first one below the mark ends the search.
        if (m->sequence < first_) break;
        if ((code < 0 || m->code == code) && std::strstr(m->text, text.c_str())) return true;
    }
    return false;
}

std::string ErrorWatch::Dump() const {
    std::string out;
    const Zelvarn::File::ThreadError* record = Zelvarn::File::GetThreadError();
    for (const Zelvarn::File::ErrorMessage* m = record ? record->messages : nullptr; m;
         m = m->next) {
        if (m->sequence < first_) break;
        out.append(1, '[')
            .append(std::to_string(m->code))
            .append("] ")
            .append(m->text)
            .append(1, '\n');
    }
    return out;
}

void TrovikTest::SetUp() {
    // Startup runs before the settings are filled in. They are written again for each test, so
    // changes to these fields do not carry over.
    Zelvarn::Startup::Run();
    TrovikSettings& settings = GetTrovikSettings();
    std::string base = temp_.str();
    // The base folder is stored with a trailing slash.
    base.push_back('/');
    Zelvarn::String::Copy(sizeof settings.baseFolder, settings.baseFolder, base.c_str());
    settings.deletionTracePath[0] = '\0';
    settings.skipAttributes = 0;
    settings.streaming = 0;
    settings.repairDisabled = 1;
}

void TrovikTest::TearDown() {
    // Closes in reverse order of opening. keep_ and temp_ are destroyed later with the fixture, so
    // archive bytes and files outlive the handles.
    for (auto it = handles_.rbegin(); it != handles_.rend(); ++it) QFileCloseArchive(*it);
    handles_.clear();
}

ArchiveHandle TrovikTest::Track(ArchiveHandle handle) {
    if (handle) handles_.push_back(handle);
    return handle;
}

void TrovikTest::Close(ArchiveHandle handle) {
    EXPECT_TRUE(QFileCloseArchive(handle));
    // Forgotten even if closing failed, so TearDown does not close the handle a second time.
    handles_.erase(std::remove(handles_.begin(), handles_.end(), handle), handles_.end());
}

ArchiveHandle TrovikTest::OpenBytes(const std::string& bytes, uint32_t flags, uint32_t priority,
                                    const char* name) {
    // Each string has its own heap object, so the address given to OpenMemoryFile stays valid when
    // keep_ grows.
    keep_.push_back(std::make_unique<std::string>(bytes));
    HQFILERecord* stream =
        System_Trovik::OpenMemoryFile(keep_.back()->data(), keep_.back()->size(), name);
    if (!stream) return 0;
    ArchiveHandle handle = 0;
    QFileOpenArchiveFromStream(stream, name, priority, flags, &handle);
    // The stream is closed whether or not the archive opened; a handle still 0 is returned but not
    // tracked.
    QFileCloseFile(stream);
    return Track(handle);
}

ArchiveHandle TrovikTest::OpenFile(const std::string& bytes, uint32_t flags, uint32_t priority,
                                   const std::string& file) {
    // An existing file is overwritten, so two archives open in one test need different file names.
    WriteFile(temp_ / file, bytes);
    ArchiveHandle handle = 0;
    QFileOpenArchive((temp_ / file).c_str(), priority, flags, &handle);
    return Track(handle);
}

bool TrovikTest::Load(ArchiveHandle archive, const std::string& name, std::string* data,
                      uint32_t flags) {
    void* buffer = nullptr;
    uint32_t size = 0;
    if (!QFileLoadFile(archive, name.c_str(), &buffer, &size, 0, flags)) return false;
    // Copied out before the library's buffer is released. On failure data is left unchanged.
    data->assign(static_cast<const char*>(buffer), size);
    QFileUnloadFile(buffer);
    return true;
}

bool TrovikTest::ReadRange(HQFILERecord* file, uint64_t position, uint32_t length,
                           std::string* data) {
    data->assign(length, '\0');
    QFileSetFilePointer(file, static_cast<int64_t>(position));
    uint32_t done = 0;
    if (!QFileReadFile(file, data->data(), length, &done)) return false;
    // Shrinks to the bytes actually read, so callers should check the size as well as the result.
    // The file's position has moved.
    data->resize(done);
    return true;
}

}  // namespace zvtest
