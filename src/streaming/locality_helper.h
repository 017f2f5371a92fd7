#pragma once

#include <cstdint>

namespace System_Trovik {
class FileObject;
}

namespace Zelvarn::Streaming {

// 1 when every stored byte of the open member is on disk, 0 when not; a null member is local.
int IsMemberLocal(System_Trovik::FileObject* member);

}  // namespace Zelvarn::Streaming
