/*
 * Loads each input as a PNG from memory and traps if a picture without area comes back.
 */
#include <cstddef>
#include <cstdint>

#include "ui/png_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ui::CReadFromBuffer reader({data, size});
    const ui::Picture picture = ui::LoadPng(&reader);
    if (picture && (picture->width() <= 0 || picture->height() <= 0)) __builtin_trap();
    return 0;
}
