// One analytics event to nginx on loopback: the message built and serialised, the request made
// and performed as the "Analytics" thread performs it, against a minimal libcurl program that
// posts the same bytes with the same headers (one easy handle, reused).

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>
#include <string>

#include "analytics/analytics_request.h"
#include "protocol/installreport.pb.h"
#include "support/download_server_support.h"
#include "support/temp_dir.h"

namespace {

// Posts one protobuf message to a local nginx in two ways and compares the cost. Both benchmarks
// share the server that GetPeer starts on first use, and both call Message inside the timed loop,
// so building and serialising count on either side. The first makes a new request object per
// iteration; the second prepares one easy handle before its loop and changes only the body. A
// status other than 204 ends the run with an error.
struct Peer {
    // Declared before nginx, so the folder exists when the server starts and is destroyed after
    // the server object.
    zvtest::TempDir root;
    std::unique_ptr<zvtest::NginxServer> nginx;
    std::string url;

    Peer() {
        // The location matches this exact path and answers 204 with no body, so no file is read
        // for the reply.
        nginx = std::make_unique<zvtest::NginxServer>(
            root.str(), "location = /submit/HLVN_APP { return 204; }\n");
        url = nginx->BaseUrl() + "/submit/HLVN_APP";
    }
};

Peer& GetPeer() {
    static Peer peer;
    return peer;
}

std::string Message() {
    HLVN::BI::BootstrapperInstallReport report;
    report.set_session_id(18446744073709551615ull);
    report.set_timestamp(1700000000000000ull);
    report.set_step("install-landing");
    report.set_retail_agent_version(3100);
    report.set_is_bootstapper_setup(true);
    return report.SerializeAsString();
}

void BM_AnalyticsRequest(benchmark::State& state) {
    Peer& peer = GetPeer();
    if (!peer.nginx->ok()) return state.SkipWithError("nginx did not start");
    for (auto _ : state) {
        std::string body = Message();
        hlv::analytics::http::AnalyticsRequest request(peer.url, "POST");
        request.DisableFollowLocation();
        request.AddHeader("ir-exchange", "BIAPI");
        request.AddHeader("irrh-x-proto-message-type", "HLVN.BI.BootstrapperInstallReport");
        request.SetBody(reinterpret_cast<const uint8_t*>(body.data()), body.size());
        int code = 0;
        // The callback writes to a local that is read right after Perform returns. It starts at 0,
        // so a callback that has not run by then counts as a failed post.
        request.Perform([&](std::shared_ptr<hlv::analytics::http::Response> response) {
            code = response->ResultCode();
        });
        if (code != 204) return state.SkipWithError("the post failed");
    }
    state.SetItemsProcessed(state.iterations());
}
// Wall time is used because much of a post is spent waiting on the socket, which CPU time would
// miss.
BENCHMARK(BM_AnalyticsRequest)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2);

// Claims the whole chunk as handled; a smaller return value would make libcurl abort the transfer.
// Without a write callback libcurl would print the body to stdout.
size_t Discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

void BM_Libcurl(benchmark::State& state) {
    Peer& peer = GetPeer();
    if (!peer.nginx->ok()) return state.SkipWithError("nginx did not start");
    CURL* easy = curl_easy_init();
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "ir-exchange: BIAPI");
    headers =
        curl_slist_append(headers, "irrh-x-proto-message-type: HLVN.BI.BootstrapperInstallReport");
    // Replaces the form-encoded content type that libcurl adds by itself to a post of this kind.
    headers = curl_slist_append(headers, "Content-Type: text/plain");
    curl_easy_setopt(easy, CURLOPT_URL, peer.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Bootstrapper/1.11.6.2421");
    // libcurl keeps the pointer and does not copy the list, so the list has to live until the last
    // transfer is done.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Discard);
    for (auto _ : state) {
        std::string body = Message();
        // The size must be set before the body: libcurl copies that many bytes in the next call.
        // Without it the length would come from strlen, which stops at the first zero byte of a
        // binary message.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.data());
        long code = 0;
        if (curl_easy_perform(easy) != CURLE_OK) return state.SkipWithError("curl failed");
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        if (code != 204) return state.SkipWithError("the post failed");
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Libcurl)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
