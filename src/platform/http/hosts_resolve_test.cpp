/*
 * Checks the hosts table entries at two levels: as strings from AddHostsTableEntries alone, and
 * through a real request to a local scripted peer. Both tests write a hosts file under a scoped
 * machine root that lives as long as the test. Collect keeps the status and body of a reply so
 * that the second test can compare them.
 */
#include "platform/http/hosts_resolve.h"

#include <gtest/gtest.h>

#include "platform/http/http_client.h"
#include "support/machine_root_support.h"
#include "support/scripted_http_peer_support.h"
#include "support/temp_dir.h"

namespace {

using platform::http::AddHostsTableEntries;

// Lets a transfer run to its end: the callbacks that return true go on, while for ShouldStop it is
// false that goes on.
class Collect : public platform::http::ResponseHandler {
  public:
    void OnResponseStart() override {}
    bool OnHeaders(int code, std::span<const platform::http::Header>) override {
        status = code;
        return true;
    }
    bool OnBody(std::span<const char> piece) override {
        // A body may come in several pieces, so each is appended.
        body.append(piece.data(), piece.size());
        return true;
    }
    bool ShouldStop() override { return false; }
    int status = 0;
    std::string body;
};

TEST(HostsTableEntries, OnlyForNamesTheTableHolds) {
    zvtest::ScopedMachineRoot root;
    // Two lines for one name must give a single entry with both addresses in the order of the
    // file.
    zvtest::WriteFile(root.path() / "hosts",
                      "127.7.0.2 patch.kelvorn.invalid\n127.7.0.3 patch.kelvorn.invalid\n");
    struct Case {
        const char* url;
        std::vector<std::string> given;
        std::vector<std::string> expected;
    } cases[] = {
        {"http://patch.kelvorn.invalid:8080/v",
         {},
         {"patch.kelvorn.invalid:8080:127.7.0.2,127.7.0.3"}},
        {"https://PATCH.kelvorn.invalid/v", {}, {"PATCH.kelvorn.invalid:443:127.7.0.2,127.7.0.3"}},
        {"http://patch.kelvorn.invalid/v",
         {"patch.kelvorn.invalid:80:127.9.9.9"},
         {"patch.kelvorn.invalid:80:127.9.9.9"}},
        {"http://other.invalid/v", {}, {}},
        {"http://127.7.0.2/v", {}, {}},
        {"not a url", {}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> entries = c.given;
        AddHostsTableEntries(c.url, &entries);
        EXPECT_EQ(entries, c.expected) << c.url;
    }
}

// A request to a name that only the stand-in machine knows reaches the peer at its address.
TEST(HostsTableEntries, TheRealClientReachesANameOnlyTheTableKnows) {
    zvtest::ScopedMachineRoot root;
    zvtest::ScriptedHttpPeer peer;
    ASSERT_TRUE(peer.ok());
    peer.Push(200, "named");
    platform::http::Request request;
    request.url = "http://collector.kelvorn.invalid:" + std::to_string(peer.port()) + "/x";
    request.timeoutMs = 5000;
    Collect unresolved;
    // No hosts file names the host yet, and the reserved .invalid domain has no DNS entry, so this
    // failure shows that the later success comes from the table.
    EXPECT_EQ(platform::http::RealHttpClient().Perform(request, unresolved),
              platform::http::Outcome::kUnresolved);

    // Only the hosts file changes before the same request is repeated, so the table's new content
    // must be seen within one process.
    zvtest::WriteFile(root.path() / "hosts", peer.address() + " collector.kelvorn.invalid\n");
    Collect reply;
    ASSERT_EQ(platform::http::RealHttpClient().Perform(request, reply),
              platform::http::Outcome::kDone);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "named");
    // A count of one shows that the unresolved attempt never got to the peer, and it guards the
    // index below.
    ASSERT_EQ(peer.Requests().size(), 1u);
    // The connection goes to the address, but the Host header must still carry the name.
    EXPECT_NE(peer.Requests()[0].find("Host: collector.kelvorn.invalid:"), std::string::npos);
}

}  // namespace
