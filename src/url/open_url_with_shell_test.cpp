/*
 * Runs OpenURLWithShell against a recording opener to check which texts reach it, that they arrive
 * unchanged, and that its answer is passed back.
 */
#include "url/open_url_with_shell.h"

#include <gtest/gtest.h>

#include "support/url_opener_fake.h"

namespace Zelvarn::URL {
namespace {

TEST(OpenURLWithShell, OpensWebLinksOnly) {
    zvtest::RecordingUrlOpener opener;
    EXPECT_TRUE(OpenURLWithShell("https://example.test/help?code=1&x=%20y"));
    EXPECT_TRUE(OpenURLWithShell("http://example.test/"));
    for (const char* url : {"file:///tmp/a%20b.html", "--help", "javascript:x", "", "ftp://x/"}) {
        EXPECT_FALSE(OpenURLWithShell(url)) << url;
    }
    EXPECT_FALSE(OpenURLWithShell(nullptr));
    // The refused texts left no record, and the escape and the query came through as written.
    EXPECT_EQ(opener.Opened(), (std::vector<std::string>{"https://example.test/help?code=1&x=%20y",
                                                         "http://example.test/"}));
    opener.answer = false;
    EXPECT_FALSE(OpenURLWithShell("http://example.test/"));
}

}  // namespace
}  // namespace Zelvarn::URL
