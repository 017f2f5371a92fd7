#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zvtest {

// Builds PKWARE DCL implode streams from literals and copies, with the format's fixed codes.
// Bits are written least significant first.
class ImplodeWriter {
  public:
    // literalMode 0: literals as 8 raw bits; 1: literals Huffman coded. dictionaryBits 4 to 6.
    ImplodeWriter(int literalMode, int dictionaryBits);

    void Literal(uint8_t byte);
    // length 2 to 518; distance 1 to 256 for length 2, else 1 to 64 << dictionaryBits.
    void Copy(uint32_t length, uint32_t distance);
    // The end code (a copy of length 519).
    void End();
    // Raw bits, for streams the encoder would never make.
    void Bits(uint32_t value, int count);

    // The stream so far, the last byte padded with zeros.
    std::string bytes() const;

  private:
    void Length(uint32_t length);

    int literalMode_;
    int dictionaryBits_;
    std::string out_;
    uint32_t pending_ = 0;
    int pendingBits_ = 0;
};

// Greedy implode of data: copies of 3 or more bytes, or of 2 bytes within 256, where found;
// literals otherwise. Ends with the end code unless withEnd is false.
std::string Implode(std::string_view data, int literalMode, int dictionaryBits,
                    bool withEnd = true);

}  // namespace zvtest
