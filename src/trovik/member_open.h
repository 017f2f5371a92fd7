#pragma once

#include <cstdint>

#include "trovik/archive_ptr.h"
#include "trovik/file_object.h"

// Opening the file objects behind QFile handles: members through the stack their entry and
// flags call for, loose files through the loose-file unit.
namespace Zelvarn::Trovik {

// A member of the archive; the result holds one reference, or is null. `passed` is the
// archive the caller asked for (the holder is recorded as the source when it differs);
// `create` opens a new member for its first write.
System_Trovik::FileObject* OpenArchiveMember(ArchivePtr archive, const char* name,
                                             uint32_t blockIndex, const ArchiveBlockEntry& entry,
                                             uint32_t flags, ArchiveHandle passed, bool create);

// A loose file opened with the file-API flags; the result holds one reference, or is null.
System_Trovik::FileObject* OpenLooseFileObject(const char* path, uint32_t flags, uint32_t apiFlags);

// A new record that takes over the object's reference; null (and the reference dropped)
// when the object is null or memory runs out.
HQFILERecord* WrapFileObject(System_Trovik::FileObject* object);

}  // namespace Zelvarn::Trovik
