/*
 * Keeps the slots' strings in one growing buffer by appending copies and never freeing a single
 * one. When the buffer is full, Intern copies what the slots still use into a fresh one and drops
 * the rest. Pointers held anywhere but in the slots then dangle, and text itself must not point
 * into the pool.
 */
#include "core/clog/string_pool.h"

#include <cstring>

#include "core/clog/log_state.h"

namespace Zelvarn::Log {

namespace {

size_t Size(const char* text) {
    return text ? strlen(text) + 1 : 0;
}

}  // namespace

const char* StringPool::Intern(const char* text, FileSlot* slots, int slotCount) {
    if (!text) return nullptr;
    const size_t size = strlen(text) + 1;
    if (!buffer_) {
        capacity_ = kInitialCapacity;
        while (capacity_ < size) capacity_ *= 2;
        buffer_ = std::make_unique<char[]>(capacity_);
        used_ = 0;
    } else if (used_ + size > capacity_) {
        size_t live = size;
        for (int i = 0; i < slotCount; ++i) live += Size(slots[i].name) + Size(slots[i].path);
        // Capacity grows only if the live strings need it: 4100 live bytes turn 4096 into 8192,
        // while 3000 keep 4096.
        size_t capacity = capacity_;
        while (capacity < live) capacity *= 2;
        auto fresh = std::make_unique<char[]>(capacity);
        size_t at = 0;
        auto move = [&](const char*& text) {
            if (!text) return;
            size_t n = strlen(text) + 1;
            memcpy(fresh.get() + at, text, n);
            text = fresh.get() + at;
            at += n;
        };
        for (int i = 0; i < slotCount; ++i) {
            move(slots[i].name);
            move(slots[i].path);
        }
        buffer_ = std::move(fresh);
        capacity_ = capacity;
        used_ = at;
    }
    char* copy = buffer_.get() + used_;
    memcpy(copy, text, size);
    used_ += size;
    return copy;
}

void StringPool::Clear() {
    buffer_.reset();
    used_ = 0;
    capacity_ = 0;
}

}  // namespace Zelvarn::Log
