#pragma once

#include <atomic>
#include <cstdint>

// Sequential streams over memory ranges that the LZMA compressor reads from and writes to.
// Both are reference counted and destroy themselves when the last reference goes.
namespace System_QComp {

class ISequentialInStream {
  public:
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
    // Copies up to size bytes; *processed receives the count (0 at the end). Returns success.
    virtual bool Read(void* data, uint32_t size, uint32_t* processed) = 0;

  protected:
    virtual ~ISequentialInStream() = default;
};

class ISequentialOutStream {
  public:
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
    // Writes all size bytes or none; *processed receives the count written.
    virtual bool Write(const void* data, uint32_t size, uint32_t* processed) = 0;

  protected:
    virtual ~ISequentialOutStream() = default;
};

class CInStreamMemory final : public ISequentialInStream {
  public:
    CInStreamMemory(const void* data, uint64_t size)
        : data_(static_cast<const uint8_t*>(data)), size_(size) {}

    uint32_t AddRef() override { return ++references_; }
    uint32_t Release() override;
    // Returns at most what remains.
    bool Read(void* data, uint32_t size, uint32_t* processed) override;

    uint64_t position() const { return position_; }

  private:
    ~CInStreamMemory() override = default;

    const uint8_t* data_;
    uint64_t size_;
    uint64_t position_ = 0;
    std::atomic<uint32_t> references_{1};
};

class COutStreamMemory final : public ISequentialOutStream {
  public:
    COutStreamMemory(void* data, uint64_t capacity)
        : data_(static_cast<uint8_t*>(data)), capacity_(capacity) {}

    uint32_t AddRef() override { return ++references_; }
    uint32_t Release() override;
    // A write that does not fit writes nothing, sets the overflow flag and fails.
    bool Write(const void* data, uint32_t size, uint32_t* processed) override;
    // Writes value count times, under the same rule.
    bool WriteRepeated(uint8_t value, uint32_t count);

    uint64_t length() const { return length_; }
    bool overflow() const { return overflow_; }

  private:
    ~COutStreamMemory() override = default;

    uint8_t* data_;
    uint64_t capacity_;
    uint64_t length_ = 0;
    bool overflow_ = false;
    std::atomic<uint32_t> references_{1};
};

}  // namespace System_QComp
