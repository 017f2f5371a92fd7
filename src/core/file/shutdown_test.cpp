/*
 * Checks what the file layer's shutdown reports and leaves behind. Two tests call Shutdown
 * directly and look at the captured stderr and the stack's root; the last forks a child, because
 * the exit path can only be seen from outside the process that ends. LeakLine gives the expected
 * text for both kinds.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "core/file/file.h"
#include "core/startup/startup.h"
#include "support/temp_dir.h"

namespace Zelvarn::File {
namespace {

std::string LeakLine(const StreamRecord* stream) {
    char line[1200];
    // At least eight upper-case hex digits; longer addresses are printed in full.
    snprintf(line, sizeof line, "Leaked Zelvarn::File::StreamRecord %08" PRIXPTR " {\"%s\"}\n",
             reinterpret_cast<uintptr_t>(stream), stream->path);
    return line;
}

TEST(FileShutdown, ReportsStreamsStillOpenAndLetsTheStackBeBuiltAgain) {
    zvtest::TempDir dir;
    StreamRecord* leaked = nullptr;
    ASSERT_TRUE(Open((dir / "leaked.bin").c_str(), kOpenLockFile, &leaked));
    // Built before the shutdown, while the stream is still open.
    const std::string expected = LeakLine(leaked);

    testing::internal::CaptureStderr();
    EXPECT_TRUE(Shutdown());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    EXPECT_EQ(GetStack()->table, &BootstrapLayerTable()) << "the root starts over";

    StreamRecord* again = nullptr;
    ASSERT_TRUE(Open((dir / "again").c_str(), kOpenLockFile, &again));
    EXPECT_TRUE(Close(again));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Shutdown());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "nothing left open";
    EXPECT_TRUE(Close(leaked)) << "a leaked record stays a valid stream";
    Shutdown();
}

TEST(FileShutdown, NeverBuildsAStackThatWasNotUsed) {
    EXPECT_TRUE(Shutdown());
    EXPECT_TRUE(Shutdown());
    EXPECT_EQ(GetStack()->table, &BootstrapLayerTable());
}

// The program's exit runs the file layer's shutdown through the start-up registry.
TEST(FileShutdown, RunsAtTheProgramsExit) {
    zvtest::TempDir dir;
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(err[1], 2);
        close(err[0]);
        Startup::Run();
        StreamRecord* stream = nullptr;
        // _exit skips the exit handlers, so a failed open ends with status 3 and no leak report.
        if (!Open((dir / "left-open").c_str(), kOpenLockFile, &stream)) _exit(3);
        fprintf(stderr, "%s", LeakLine(stream).c_str());
        // Unlike _exit, exit runs the registered handlers, which is the path under test.
        exit(0);
    }
    // The parent's copy of the write end must go, or the read loop would never see the end of the
    // pipe.
    close(err[1]);
    std::string out;
    char buffer[512];
    // Reads to the end before waiting, so the child cannot block on a full pipe.
    for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    close(err[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The child printed the line it expected, then the exit printed the real one.
    size_t half = out.size() / 2;
    ASSERT_GT(half, 0u);
    // Both lines have the same length when they agree, so the two halves must be equal.
    EXPECT_EQ(out.substr(0, half), out.substr(half)) << out;
}

}  // namespace
}  // namespace Zelvarn::File
