#pragma once

#include <cstdint>

namespace System_Trovik {
class FileObject;
}
namespace Zelvarn::Trovik {
struct HQFILERecord;
}

// Whether the stored bytes of archive members are on disk yet.
namespace Zelvarn::Streaming {

// 1 when every stored byte of the open member (with its MD5 entries) is on disk, 0 when not;
// a null member and a member of a plain archive are local.
int IsMemberLocal(System_Trovik::FileObject* member);
int IsMemberLocal(Trovik::HQFILERecord* member);
// 1 when the stored bytes behind the logical range of the member, and the MD5 entries that
// cover them, are on disk; else 0.
int IsLogicalRangeLocal(Trovik::HQFILERecord* member, uint64_t offset, uint64_t size);

}  // namespace Zelvarn::Streaming
