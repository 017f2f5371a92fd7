/*
 * Checks which URLs count as web links, then runs the real opener against a script that records
 * what it was given.
 */
#include "platform/shell/url_opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace platform::shell {
namespace {

TEST(IsWebUrl, HttpAndHttpsOnly) {
    for (const char* url : {"http://example.test/", "HTTPS://example.test/a?b=c"}) {
        EXPECT_TRUE(IsWebUrl(url)) << url;
    }
    // Covers a bare scheme, other schemes, a leading dash, a space and a line break.
    for (const char* url : {"", "http://", "file:///etc/passwd", "-http://x", "ftp://x/",
                            "javascript:alert(1)", "http://x/a b", "http://x/\n--flag"}) {
        EXPECT_FALSE(IsWebUrl(url)) << url;
    }
}

// A stand-in xdg-open on PATH that writes its arguments, one per line, to a file.
TEST(RealUrlOpener, PassesTheUrlAsOneArgument) {
    zvtest::TempDir dir;
    std::string script = dir.str() + "/xdg-open";
    std::string record = dir.str() + "/arguments";
    // Written under a temporary name and then moved, so the polling below does not see half a
    // file. mv has its full path because PATH holds the test directory alone.
    zvtest::WriteFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                                  record + ".tmp\n/bin/mv " + record + ".tmp " + record + "\n");
    chmod(script.c_str(), 0755);
    std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", dir.str().c_str(), 1);

    // The &, $(...) and ; would split or run something if a shell saw them.
    std::string url = "https://example.test/a?x=1&y=$(touch%20pwned);z";
    bool opened = RealUrlOpener().Open(url);
    EXPECT_FALSE(RealUrlOpener().Open("file:///etc/passwd"));
    // Restored before the ASSERT, which would leave the test with PATH changed.
    setenv("PATH", oldPath.c_str(), 1);
    ASSERT_TRUE(opened);

    std::string written;
    // The script runs in the background, so this polls for up to 500 times 10 ms, or 5 seconds.
    for (int i = 0; i < 500 && written.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        written = zvtest::ReadFile(record);
    }
    EXPECT_EQ(written, url + "\n");
}

}  // namespace
}  // namespace platform::shell
