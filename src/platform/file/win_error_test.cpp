/*
 * Checks the errno translation against a table, including success and an unlisted value.
 */
#include "platform/file/win_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace platform {
namespace {

TEST(WinErrorFromErrno, MapsTheErrorsTheFileLayerDecidesOn) {
    // Windows numbers are written out as literals, so a wrong constant in the header fails here
    // too.
    struct Case {
        int error;
        uint32_t win;
    } cases[] = {
        {0, 0},           {ENOENT, 2},   {ENOTDIR, 3},      {EACCES, 5},      {EPERM, 5},
        {EISDIR, 5},      {EBADF, 6},    {EWOULDBLOCK, 32}, {EEXIST, 80},     {EINVAL, 87},
        {ENOSPC, 112},    {EDQUOT, 112}, {EFBIG, 112},      {ENOTEMPTY, 145}, {ENAMETOOLONG, 206},
        {EOPNOTSUPP, 50}, {EMLINK, 5},   {12345, 31},
    };
    for (const Case& c : cases) EXPECT_EQ(WinErrorFromErrno(c.error), c.win) << c.error;
}

}  // namespace
}  // namespace platform
