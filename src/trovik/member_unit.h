#pragma once

#include <cstddef>
#include <cstdint>

#include "trovik/archive_format.h"

namespace System_Trovik {

// Space the member's handler and error handler take in its file object.
size_t MemberHandlerSpace(const Zelvarn::Trovik::ArchiveBlockEntry& entry, uint32_t fileFlags);
size_t MemberErrorHandlerSpace(uint32_t fileFlags);

}  // namespace System_Trovik
