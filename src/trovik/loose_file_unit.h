#pragma once

#include <cstdint>
#include <string>

#include "core/win32file/file_types.h"
#include "trovik/file_object.h"

namespace System_Trovik {

// A loose file or an archive storage: a file-API stream.
struct LooseFileState : UnitState {
    Zelvarn::File::StreamRecord* stream = nullptr;
    std::string path;
    uint32_t apiFlags = 0;
};

}  // namespace System_Trovik
