#pragma once

#include <cstdint>

#include "trovik/io_handler.h"

namespace System_Trovik {

// Writes a member stored as it is. A new member gets its space at its first write (a free
// extent that fits, else the end of data) and exists once its last byte is written; an
// existing one is overwritten only inside the space it has.
class TrovikReadWriteHandler : public TrovikReadHandler {
  public:
    TrovikReadWriteHandler(FileObject* file, FileRef storage, uint64_t base);

    bool WriteData(const void* buffer, uint64_t position, uint32_t length) override;
    // Closing early: the member keeps the bytes written, the rest of its space goes back.
    bool FinishWrite() override;
    void SetExpectedSize(uint64_t size) override;

  protected:
    // Sets the stored size, the exists bit and the data MD5s, and stores the entry.
    bool Complete(uint64_t size);

    bool created_;
    bool finished_ = false;
    uint64_t written_ = 0;
    uint64_t planned_ = 0;
    uint64_t expected_ = UINT64_MAX;
};

// Replaces an existing member's bytes with one write from position 0 of at most its size.
class TrovikInPlaceReadWriteHandler : public TrovikReadWriteHandler {
  public:
    using TrovikReadWriteHandler::TrovikReadWriteHandler;

    bool WriteData(const void* buffer, uint64_t position, uint32_t length) override;
    bool FinishWrite() override { return true; }
};

}  // namespace System_Trovik
