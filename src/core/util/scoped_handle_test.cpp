/*
 * Follows real descriptors through scope exit, Reset, move and Release, and asks the system
 * whether each number is still open. A closed number can be handed out again, so each check comes
 * before the next open.
 */
#include "core/util/scoped_handle.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool IsOpen(int fd) {
    // Reading the descriptor flags fails on a closed number and changes nothing on an open one.
    return fcntl(fd, F_GETFD) != -1;
}

int OpenDevNull() {
    return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

TEST(ScopedHandle, ClosesOnceOnEveryWayOut) {
    int fd = OpenDevNull();
    { ScopedHandle handle(fd); }
    EXPECT_FALSE(IsOpen(fd));

    int first = OpenDevNull(), second = OpenDevNull();
    {
        ScopedHandle handle(first);
        handle.Reset(second);
        EXPECT_FALSE(IsOpen(first));
        EXPECT_TRUE(IsOpen(second));
        ScopedHandle moved(std::move(handle));
        EXPECT_FALSE(handle.IsValid());
        EXPECT_EQ(moved.Get(), second);
    }
    EXPECT_FALSE(IsOpen(second));

    int kept = OpenDevNull();
    {
        ScopedHandle handle(kept);
        EXPECT_EQ(handle.Release(), kept);
    }
    EXPECT_TRUE(IsOpen(kept));
    // After Release the test is the owner and has to close it.
    close(kept);

    ScopedHandle empty;  // no handle: nothing closed
    EXPECT_FALSE(empty.IsValid());
}

}  // namespace
