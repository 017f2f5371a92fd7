/*
 * Exercises both memory streams on buffers owned by the test: a read that runs short and then
 * reaches the end, and writes that are refused whole.
 */
#include "compression/memory_streams.h"

#include <gtest/gtest.h>

#include <string>

namespace System_QComp {
namespace {

TEST(QCompMemoryStreams, InputReadsAtMostWhatRemains) {
    const std::string data = "0123456789";
    CInStreamMemory* in = new CInStreamMemory(data.data(), data.size());
    char buffer[8];
    uint32_t got = 0;
    EXPECT_TRUE(in->Read(buffer, 8, &got));
    EXPECT_EQ(got, 8u);
    EXPECT_TRUE(in->Read(buffer, 8, &got));
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(std::string(buffer, 2), "89");
    EXPECT_TRUE(in->Read(buffer, 8, &got));
    EXPECT_EQ(got, 0u);
    // The count starts at 1, so this one Release brings it to 0 and destroys the stream; in must
    // not be used afterwards.
    EXPECT_EQ(in->Release(), 0u);
}

TEST(QCompMemoryStreams, OutputWritesAllOrNothing) {
    std::string buffer(6, '.');
    COutStreamMemory* out = new COutStreamMemory(buffer.data(), buffer.size());
    out->AddRef();
    uint32_t written = 9;
    EXPECT_TRUE(out->Write("abcd", 4, &written));
    EXPECT_EQ(written, 4u);
    EXPECT_FALSE(out->Write("xyz", 3, &written));
    EXPECT_EQ(written, 0u);
    EXPECT_TRUE(out->overflow());
    EXPECT_EQ(buffer, "abcd..");
    EXPECT_FALSE(out->WriteRepeated('z', 3));
    // The refused writes left the length at 4, so two more bytes fill the 6-byte buffer exactly.
    // The overflow flag set earlier does not block a write that fits.
    EXPECT_TRUE(out->WriteRepeated('z', 2));
    EXPECT_EQ(buffer, "abcdzz");
    EXPECT_EQ(out->length(), 6u);
    EXPECT_EQ(out->Release(), 1u);
    EXPECT_EQ(out->Release(), 0u);
}

}  // namespace
}  // namespace System_QComp
