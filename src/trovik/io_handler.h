#pragma once

#include <cstdint>

#include "trovik/file_object.h"

// A handler turns a member's logical bytes into stored bytes of its storage: the archive
// storage itself, or the MD5 verification object in front of it. Handler positions are
// relative to the handler's base position.
namespace System_Trovik {

class IOHandler {
  public:
    IOHandler(FileObject* file, FileRef storage, uint64_t base);
    virtual ~IOHandler();

    IOHandler(const IOHandler&) = delete;
    IOHandler& operator=(const IOHandler&) = delete;

    virtual bool ReadData(void* buffer, uint64_t position, uint32_t* length);
    // Sets the file object's read function to ReadData, then reads.
    virtual bool InitializeAndRead(void* buffer, uint64_t position, uint32_t* length);
    // Clamps the range to the file size.
    virtual bool GetPhysicalAddressSpan(uint64_t* position, uint64_t* length, bool checkLocality);
    virtual bool WriteData(const void* buffer, uint64_t position, uint32_t length);
    virtual bool FinishWrite();
    // min(length, file size - position), never below 0.
    virtual uint32_t ClampToFile(uint32_t length, uint64_t position);
    // Takes the base position again from the member's block entry.
    virtual void ResetBaseOffset();
    virtual bool CommitSize();
    virtual void SetExpectedSize(uint64_t size);
    // Exactly length bytes at base + position.
    virtual bool ReadRaw(void* buffer, uint64_t position, uint32_t length);

    FileObject* file() const { return file_; }
    const FileRef& storage() const { return storage_; }
    uint64_t base() const { return base_; }
    // True when the storage belongs to a streamed file.
    bool StorageIsStreamed() const;
    // Puts the MD5 verification object (whose positions are already member-relative) or
    // another storage in front of the handler.
    void SetStorage(FileRef storage, uint64_t base, bool baseFromEntry);
    // A new member got its data position: the handler (or, behind an MD5 verification
    // object, that object's handler) now reads and writes there.
    void PlaceAt(uint64_t dataPosition);

  protected:
    FileObject* file_;
    FileRef storage_;
    uint64_t base_;
    bool baseFromEntry_ = true;
};

// Members stored plain, and raw access to stored bytes.
class TrovikReadHandler : public IOHandler {
  public:
    using IOHandler::IOHandler;

    bool ReadData(void* buffer, uint64_t position, uint32_t* length) override;
    bool WriteData(const void* buffer, uint64_t position, uint32_t length) override;
    // Against the stored size.
    uint32_t ClampToFile(uint32_t length, uint64_t position) override;
    bool ReadRaw(void* buffer, uint64_t position, uint32_t length) override;
};

}  // namespace System_Trovik
