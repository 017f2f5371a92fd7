#include <gtest/gtest.h>

#include <string>

#include "platform/http/http_client.h"
#include "support/download_server_support.h"
#include "support/temp_dir.h"

namespace {

class Collect : public platform::http::ResponseHandler {
  public:
    void OnResponseStart() override {}
    bool OnHeaders(int, std::span<const platform::http::Header>) override { return true; }
    bool OnBody(std::span<const char> piece) override {
        body.append(piece.data(), piece.size());
        return true;
    }
    bool ShouldStop() override { return false; }
    std::string body;
};

// A server that dies: the body in flight is cut where its total ran out, over every request
// so far, and nothing answers afterwards.
TEST(DownloadServer, DiesAfterItsTotalOfBodyBytes) {
    zvtest::TempDir root;
    zvtest::WriteFile(root / "a.bin", std::string(20000, 'a'));
    zvtest::WriteFile(root / "b.bin", std::string(100000, 'b'));
    zvtest::LoopbackDownloadServer server(ZV_DOWNLOAD_SERVER, root.str(), {"* * die-after 30000"},
                                          "127.24.0.1");
    ASSERT_TRUE(server.ok());
    platform::http::Request request;
    request.timeoutMs = 5000;
    Collect first;
    request.url = server.BaseUrl() + "/a.bin";
    ASSERT_EQ(platform::http::RealHttpClient().Perform(request, first),
              platform::http::Outcome::kDone);
    EXPECT_EQ(first.body.size(), 20000u);

    Collect cut;
    request.url = server.BaseUrl() + "/b.bin";
    EXPECT_EQ(platform::http::RealHttpClient().Perform(request, cut),
              platform::http::Outcome::kBodyCut);
    EXPECT_EQ(cut.body, std::string(10000, 'b'));

    // Refused, or cut while the process was ending: never an answer.
    Collect after;
    EXPECT_NE(platform::http::RealHttpClient().Perform(request, after),
              platform::http::Outcome::kDone);
    EXPECT_EQ(after.body, "");
}

}  // namespace
