#pragma once

#include <cstdint>

#include "core/win32file/file_types.h"
#include "trovik/archive_format.h"
#include "trovik/archive_ptr.h"

namespace System_Trovik {
class FileObject;
}
namespace Zelvarn::Trovik {
struct HQFILERecord;
}

// Whether the stored bytes of archive members are on disk yet.
namespace Zelvarn::Streaming {

// Where a member's stored bytes live.
struct FileLocality {
    Trovik::ArchiveHandle archive = 0;
    File::StreamRecord* archiveStream = nullptr;
    Trovik::ArchiveBlockEntry entry{};
};

// Answers a locality question about an open member and a logical range of it.
class LocalityHelper {
  public:
    // The open member the question is about.
    class HQFileSource {
      public:
        explicit HQFileSource(Trovik::HQFILERecord* member) : member_(member) {}
        virtual ~HQFileSource() = default;
        // Logical position and length in, stored position and length out.
        virtual bool ReadRaw(uint64_t* position, uint64_t* length);
        virtual const char* GetName();
        virtual Trovik::ArchiveHandle GetArchiveHandle();
        virtual System_Trovik::FileObject* GetFileObject();
        virtual bool GetLocality(FileLocality* out);
        virtual File::StreamRecord* GetArchiveStream();
        virtual File::StreamRecord* GetStream();

      private:
        Trovik::HQFILERecord* member_;
    };

    LocalityHelper(HQFileSource* source, uint64_t offset, uint64_t size)
        : source_(source), file_(source->GetFileObject()), offset_(offset), size_(size) {}
    virtual ~LocalityHelper() = default;
    LocalityHelper(const LocalityHelper&) = delete;
    LocalityHelper& operator=(const LocalityHelper&) = delete;

    // A patched member: whether what builds it is local; here its own stored bytes.
    virtual bool IsPatchedMemberLocal();
    // The range covers the whole member: its stored bytes with their MD5 entries.
    virtual bool IsWholeMemberLocal();
    // The range holds no byte of the member.
    virtual bool EmptyRangeAnswer() = 0;
    // The logical range cannot be mapped onto stored bytes.
    virtual bool UnreadableAnswer() { return false; }
    // The stored span, relative to the member's data.
    virtual bool CheckSpan(uint64_t position, uint64_t length) = 0;
    bool Run();

  protected:
    HQFileSource* source_;
    System_Trovik::FileObject* file_;
    uint64_t offset_;
    uint64_t size_;
};

// Local means every stored byte behind the range, with the MD5 entries that cover it, is on
// disk; a patched member is local when its whole patch chain is.
class IsLogicalLocalHelper : public LocalityHelper {
  public:
    using LocalityHelper::LocalityHelper;
    bool IsPatchedMemberLocal() override;
    bool IsWholeMemberLocal() override;
    bool EmptyRangeAnswer() override { return true; }
    bool CheckSpan(uint64_t position, uint64_t length) override;
};

// 1 when every stored byte of the open member (with its MD5 entries) is on disk, 0 when not,
// -1 when a patched member's chain cannot be followed; a null member and a member of a plain
// archive are local.
int IsMemberLocal(System_Trovik::FileObject* member);
int IsMemberLocal(Trovik::HQFILERecord* member);
// 1 when the stored bytes behind the logical range of the member, and the MD5 entries that
// cover them, are on disk; else 0.
int IsLogicalRangeLocal(Trovik::HQFILERecord* member, uint64_t offset, uint64_t size);
// The member of the name and, for a patch, each base below it down to the plain file: 1 when
// all their stored bytes are on disk, 0 when one level's are not, -1 when a level is not found.
int IsPatchChainLocal(Trovik::ArchiveHandle archive, const char* name);

}  // namespace Zelvarn::Streaming
