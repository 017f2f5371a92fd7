/*
 * Forwards each question about streamed storage to a table of callbacks behind one atomic pointer,
 * and answers as for a plain local file when the table or the asked entry is null. Only the
 * pointer is kept, so the table must outlive its use.
 */
#include "trovik/streaming_seam.h"

#include <atomic>

namespace Zelvarn::Trovik {
namespace {

std::atomic<const StreamingCalls*> g_calls{nullptr};

}  // namespace

void SetStreamingCalls(const StreamingCalls* calls) {
    g_calls.store(calls);
}

int IsRangeLocal(File::StreamRecord* stream, uint64_t position, uint64_t length) {
    // Loaded once for both test and call, so a concurrent SetStreamingCalls cannot swap the table
    // in between.
    const StreamingCalls* calls = g_calls.load();
    return calls && calls->isRangeLocal ? calls->isRangeLocal(stream, position, length) : 1;
}

bool IsStreamedStorage(File::StreamRecord* stream) {
    const StreamingCalls* calls = g_calls.load();
    return calls && calls->isStreamed ? calls->isStreamed(stream) : false;
}

bool IsFileLocal(System_Trovik::FileObject* member) {
    const StreamingCalls* calls = g_calls.load();
    return calls && calls->isFileLocal ? calls->isFileLocal(member) : true;
}

bool MarkRangeRemote(File::StreamRecord* stream, uint64_t position, uint64_t length) {
    const StreamingCalls* calls = g_calls.load();
    return calls && calls->markRangeRemote ? calls->markRangeRemote(stream, position, length)
                                           : false;
}

bool IsStorageReadOnly(File::StreamRecord* stream) {
    const StreamingCalls* calls = g_calls.load();
    return calls && calls->isStorageReadOnly ? calls->isStorageReadOnly(stream) : true;
}

}  // namespace Zelvarn::Trovik
