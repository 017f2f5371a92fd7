#pragma once

#include <cstdint>

#include "trovik/error_handler.h"
#include "trovik/file_object.h"

// Repair on demand: a damaged range of a streamed archive is marked remote in its streaming
// storage and read again, which fetches it anew, then checked again. Every step goes to the
// repair log. The repair-disabled switch of the settings turns all of it off.
//
// "Storage" below is the archive's storage file object, with positions relative to the
// archive header; "member" is an open member (or its MD5 verification object).
namespace Zelvarn::Trovik {

// Refuses a read-only storage (with the "Could not repair" line), else RepairChunk.
bool RepairStorageRange(System_Trovik::FileObject* storage, uint64_t position, uint32_t length);
// Marks the range remote.
bool RepairChunk(System_Trovik::FileObject* storage, uint64_t position, uint32_t length);

// A version-3 header whose MD5 does not match: the search window is fetched again and the
// header at headerOffset inside it checked, up to three times.
bool HandleTVKHeaderV3Error(System_Trovik::FileObject* storage, uint8_t* window, uint64_t position,
                            uint32_t length, uint32_t headerOffset);
// A table whose MD5 does not match: fetched again and checked, up to three times.
bool HandleLoadAndVerify(System_Trovik::FileObject* storage, void* buffer, uint64_t position,
                         uint32_t length, const uint8_t* expectedMd5);

// Member-relative ranges.
bool MarkOffsetRemote(System_Trovik::FileObject* member, uint64_t position, uint32_t length);
bool MarkDataAndMD5Remote(System_Trovik::FileObject* member, uint64_t position, uint32_t length);
bool RepairFile(System_Trovik::FileObject* member, void* buffer, uint64_t position,
                uint32_t length);
// A damaged member of a cache archive: deleted and loaded again from the archives below.
bool RepairCacheFile(System_Trovik::FileObject* member, void* buffer, uint64_t position,
                     uint32_t length);

// Between retries of a failed read: marks the member's stored bytes remote, or purges it from
// a writable source archive and reopens it from the archives below.
bool RepairFileRange(HQFILERecord* file);

class TvkRepairOnDemandErrorHandler : public TvkErrorHandler {
  public:
    bool HandleInitSectorTableError(System_Trovik::FileObject* member, void* buffer,
                                    uint64_t position, uint32_t length) override;
    bool HandleMD5BlockError(System_Trovik::FileObject* member, void* data, uint64_t md5Base,
                             uint32_t index, uint32_t chunkSize, uint32_t length,
                             uint8_t* md5Entry) override;
    bool HandleNonStreamableFileError(System_Trovik::FileObject* member, void* buffer,
                                      uint64_t position, uint32_t length) override;

  protected:
    const char* ClassName() const override;
};

}  // namespace Zelvarn::Trovik
