/*
 * Checks the flag mapping against a table of expected CreateFile arguments; no file is opened.
 */
#include "core/win32file/open_flags.h"

#include <gtest/gtest.h>

#include "core/win32file/file_types.h"

namespace Zelvarn::File {
namespace {

// The named combinations come first, then raw values that isolate single bits. 0x0100 alone gives
// create-always, adding 0x0800 turns that into create-new, and adding 0x1000 changes nothing. With
// no flags at all the result is open-always with no access and no sharing.
TEST(MapOpenFlags, GivesTheCreateFileArgumentsOfEachCombination) {
    constexpr uint32_t kRw = kGenericRead | kGenericWrite;
    constexpr uint32_t kShareBoth = kFileShareRead | kFileShareWrite;
    struct Case {
        uint32_t flags;
        CreateFileArguments expected;
    } cases[] = {
        {kOpenReadExisting,
         {kGenericRead, kFileShareRead, kOpenExistingDisposition, kFileAttributeNormal}},
        {kOpenLockFile, {kRw, 0, kCreateAlways, kFileAttributeNormal}},
        {kOpenCopyTarget, {kGenericWrite, 0, kCreateAlways, kFileAttributeNormal}},
        {kOpenCopyTargetNew, {kGenericWrite, 0, kCreateNew, kFileAttributeNormal}},
        {kOpenPartialData, {kRw, kShareBoth, kOpenAlways, kFileAttributeNormal}},
        {0x0100, {0, 0, kCreateAlways, kFileAttributeNormal}},
        {0x0900, {0, 0, kCreateNew, kFileAttributeNormal}},     // create new wins
        {0x1100, {0, 0, kCreateAlways, kFileAttributeNormal}},  // open existing only alone
        {0x0000, {0, 0, kOpenAlways, kFileAttributeNormal}},
        {0x0080, {0, 0, kOpenAlways, kFileAttributeNormal | kFileAttributeTemporary}},
        {0x0040,
         {0, 0, kOpenAlways, kFileAttributeNormal | kFileFlagWriteThrough | kFileFlagNoBuffering}},
    };
    // The fields are compared one by one with EXPECT, so a failure names the field and the flags
    // in hex, and the remaining cases still run.
    for (const Case& c : cases) {
        CreateFileArguments a = MapOpenFlags(c.flags);
        EXPECT_EQ(a.desiredAccess, c.expected.desiredAccess) << std::hex << c.flags;
        EXPECT_EQ(a.shareMode, c.expected.shareMode) << std::hex << c.flags;
        EXPECT_EQ(a.disposition, c.expected.disposition) << std::hex << c.flags;
        EXPECT_EQ(a.flagsAndAttributes, c.expected.flagsAndAttributes) << std::hex << c.flags;
    }
}

}  // namespace
}  // namespace Zelvarn::File
