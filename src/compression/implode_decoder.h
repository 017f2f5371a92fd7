#pragma once

#include <cstddef>
#include <cstdint>

// Decoder for the PKWARE DCL implode format, driven through an input and an output.
namespace System_QComp::Implode {

enum ImplodeResult : int {
    kImplodeOk = 0,
    kImplodeOutputRefused = 1,  // the output took no more data
    kImplodeInputEnded = 2,     // input ran out before the end code
    kImplodeBadLiteralMode = -1,
    kImplodeBadDictionary = -2,
    kImplodeBadDistance = -3,  // a copy reached before the first output byte
};

class ImplodeInput {
  public:
    virtual ~ImplodeInput() = default;
    // Points *data at the next input bytes and returns their count; 0 when none are left.
    virtual size_t Read(const uint8_t** data) = 0;
};

class ImplodeOutput {
  public:
    virtual ~ImplodeOutput() = default;
    // Takes all count bytes or refuses them.
    virtual bool Write(const uint8_t* data, size_t count) = 0;
};

// Output goes through a 4,096-byte window, handed over in full windows and once at the end.
int DecodeImplode(ImplodeInput& input, ImplodeOutput& output);

// The memory form the dispatcher uses: the whole source once, then nothing.
class MemoryImplodeInput final : public ImplodeInput {
  public:
    MemoryImplodeInput(const void* data, size_t size)
        : data_(static_cast<const uint8_t*>(data)), size_(size) {}
    size_t Read(const uint8_t** data) override;
    uint32_t handedOut() const { return handedOut_; }  // times the source was given out

  private:
    const uint8_t* data_;
    size_t size_;
    bool given_ = false;
    uint32_t handedOut_ = 0;
};

// Refuses data that would pass the capacity.
class MemoryImplodeOutput final : public ImplodeOutput {
  public:
    MemoryImplodeOutput(void* data, size_t capacity)
        : data_(static_cast<uint8_t*>(data)), capacity_(capacity) {}
    bool Write(const uint8_t* data, size_t count) override;
    size_t written() const { return written_; }

  private:
    uint8_t* data_;
    size_t capacity_;
    size_t written_ = 0;
};

}  // namespace System_QComp::Implode
