/*
 * Lets the layers above address a file from 0 while its content starts at the file's base offset
 * in the layer below. Positions and new sizes get the offset added, and a reported size gets it
 * subtracted.
 */
#include "trovik/file_object.h"
#include "trovik/io_stack.h"

namespace System_Trovik {
namespace {

// Positions move by the file's base offset on the way down and back on the way up.
bool ShiftedPosition(const StackLayer* layer, IoRequest* request) {
    const uint64_t position = request->position;
    request->position = position + request->file->baseOffset;
    const bool ok = CallBelow(layer, request);
    // The caller gets its own position back whether or not the call succeeded.
    request->position = position;
    return ok;
}

bool BaseGetSize(const StackLayer* layer, IoRequest* request) {
    if (!CallBelow(layer, request)) return false;
    const uint64_t base = request->file->baseOffset;
    // Clamped so that a size of 100 under a base of 512 gives 0 rather than wrapping.
    request->value = request->value > base ? request->value - base : 0;
    return true;
}

bool BaseSetSize(const StackLayer* layer, IoRequest* request) {
    const uint64_t size = request->value;
    request->value = size + request->file->baseOffset;
    const bool ok = CallBelow(layer, request);
    request->value = size;
    return ok;
}

constexpr UnitTable kBaseOffsetUnit = {
    kUnitBaseOffset,
    {nullptr, nullptr, &ShiftedPosition, &ShiftedPosition, nullptr, &BaseGetSize, &BaseSetSize,
     nullptr, nullptr, nullptr, nullptr}};

}  // namespace

const UnitTable& BaseOffsetUnit() {
    return kBaseOffsetUnit;
}

}  // namespace System_Trovik
