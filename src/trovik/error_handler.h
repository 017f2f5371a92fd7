#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace System_Trovik {
class FileObject;
}

// What a member does when its data cannot be read. Repair on demand is switched off in this
// program, so members get the base handler, whose repairs are all disabled, or the standalone
// collector, which only lists the damaged sectors.
namespace Zelvarn::Trovik {

class TvkErrorHandler {
  public:
    virtual ~TvkErrorHandler() = default;

    virtual bool HandleInitSectorTableError(System_Trovik::FileObject* member, void* buffer,
                                            uint64_t position, uint32_t length);
    virtual bool HandleReadChecksumError(System_Trovik::FileObject* member);
    virtual bool CollectItem(uint32_t sectorIndex);
    virtual bool HandleReadTVKFileError(System_Trovik::FileObject* member, void* buffer,
                                        uint64_t position, uint32_t length);
    virtual bool HandleWriteFileError(System_Trovik::FileObject* member, const void* buffer,
                                      uint64_t position);
    virtual bool HandleMD5BlockError(System_Trovik::FileObject* member, void* data,
                                     uint64_t md5Base, uint32_t index, uint32_t chunkSize,
                                     uint32_t length, uint8_t* md5Entry);
    virtual bool HandleNonStreamableFileError(System_Trovik::FileObject* member, void* buffer,
                                              uint64_t position, uint32_t length);
    virtual bool TakeItems(std::vector<uint32_t>* items);

  protected:
    // The class's full name in the "disabled" messages.
    virtual const char* ClassName() const;
    // Adds "'<class>::<operation>' error handler disabled for '<member>'." and answers false.
    bool Disabled(const char* operation, System_Trovik::FileObject* member) const;
};

// Collects the indexes of damaged sectors for a later repair.
class TvkStandaloneRepairErrorHandler : public TvkErrorHandler {
  public:
    bool CollectItem(uint32_t sectorIndex) override;
    bool TakeItems(std::vector<uint32_t>* items) override;

  protected:
    const char* ClassName() const override;

  private:
    std::vector<uint32_t> items_;
};

// "archive # member" for a member of an archive, the name alone otherwise, and
// "<invalid handle>" without a member.
std::string FormatArchiveFileName(const System_Trovik::FileObject* member);

}  // namespace Zelvarn::Trovik
