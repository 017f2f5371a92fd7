/*
 * Keeps a list of recent error messages for each thread, with no locking because a thread reaches
 * only its own record. AddError builds the formatted text from the new message and the previous
 * head's text, links the node in only when all its copies exist, then trims the oldest. The list
 * is freed by the holder's destructor at thread end.
 */
#include "core/error/thread_error.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/memory/memory.h"

namespace Zelvarn::File {
namespace {

constexpr const char kTag[] = "ThreadError";

char* CopyText(const char* text) {
    const size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(Memory::Allocate(size, 0, nullptr, kTag));
    if (copy) std::memcpy(copy, text, size);
    return copy;
}

void FreeNode(ErrorMessage* node) {
    Memory::Free(node->formatted);
    Memory::Free(node->text);
    Memory::Free(node);
}

// Owns the record of one thread; the list goes with the thread.
struct RecordHolder {
    ThreadError record{0, 0, nullptr};
    ~RecordHolder() {
        for (ErrorMessage* node = record.messages; node;) {
            ErrorMessage* next = node->next;
            FreeNode(node);
            node = next;
        }
        record.messages = nullptr;
    }
};

thread_local RecordHolder t_holder;

}  // namespace

ThreadError* GetThreadError() {
    return &t_holder.record;
}

void AddError(uint32_t code, const char* text, uint32_t category) {
    ThreadError* record = GetThreadError();
    if (!text) text = "";
    ErrorMessage* newest = record->messages;
    const uint32_t sequence = newest ? newest->sequence + 1 : 0;
    const char* previous = newest ? newest->formatted : "";

    // The 101 covers the 14 fixed characters, two numbers of at most 11 characters each and the
    // NUL. A text of 5000 would need 5101, so the limit cuts the buffer to 4096 and snprintf drops
    // the oldest part at the end.
    const size_t bufferSize =
        std::min<size_t>(std::strlen(previous) + std::strlen(text) + 101, kFormattedTextLimit);
    char local[2048];
    std::unique_ptr<char[]> heap;
    char* buffer = local;
    if (bufferSize > sizeof local) {
        heap = std::make_unique<char[]>(bufferSize);
        buffer = heap.get();
    }
    std::snprintf(buffer, bufferSize, "[%d] err=%d text=%s\n%s", static_cast<int>(sequence),
                  static_cast<int>(code), text, previous);

    auto* node = static_cast<ErrorMessage*>(
        Memory::Allocate(sizeof(ErrorMessage), Memory::kZeroFill, nullptr, kTag));
    if (!node) return;
    *node = ErrorMessage{nullptr, sequence, CopyText(buffer), CopyText(text), code, category};
    // Nothing is linked yet, so the list stays as it was and the next message takes the same
    // sequence number.
    if (!node->formatted || !node->text) {
        FreeNode(node);
        return;
    }

    if (newest) {
        // The head keeps its address: it takes the new contents, and the new node the old ones.
        std::swap(*node, *newest);
        newest->next = node;
    } else {
        record->messages = node;
    }

    // Sequences start at 0, so a head of 16 means 17 messages. One is added per call, so dropping
    // the last node is enough.
    if (record->messages->sequence >= kMaxErrorMessages) {
        ErrorMessage* beforeLast = record->messages;
        while (beforeLast->next && beforeLast->next->next) beforeLast = beforeLast->next;
        if (beforeLast->next) {
            FreeNode(beforeLast->next);
            beforeLast->next = nullptr;
        }
    }
}

}  // namespace Zelvarn::File
