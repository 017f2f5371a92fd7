/*
 * Exercises the path from a logger call to the finished request with a real manager and a
 * processor that records instead of uploading. The tests cover the message and headers of an
 * event, the switch, unknown names, a second manager and no manager at all. The last two leave the
 * manager out and check a single sink's log lines and the source of the collection host. Registry
 * and log are replaced for each test by the fixture's members.
 */
#include "analytics/analytics_manager.h"

#include <gtest/gtest.h>

#include "analytics/analytics_logger.h"
#include "analytics/protobuf_sink.h"
#include "core/startup/startup.h"
#include "platform/registry/registry_store.h"
#include "protocol/bootstrappererror.pb.h"
#include "protocol/installreport.pb.h"
#include "support/analytics_recorder_support.h"
#include "support/log_capture_support.h"
#include "support/machine_root_support.h"

namespace hlv::analytics {
namespace {

using zvtest::RecordingProcessor;

// Managers are locals of the tests, so they are destroyed before the fixture's root, log capture
// and recorder state.
class AnalyticsManagerTest : public ::testing::Test {
  protected:
    void SetUp() override { Zelvarn::Startup::Run(); }

    // A manager whose uploads are recorded.
    std::unique_ptr<AnalyticsManager> Manager() {
        auto processor = std::make_unique<RecordingProcessor>();
        // Taken before the processor is moved into the manager. Each call overwrites it, so with
        // two managers Performed() shows the later one.
        shared_ = processor->shared();
        return std::make_unique<AnalyticsManager>(std::move(processor));
    }

    std::vector<zvtest::RecordedAnalyticsRequest> Performed() {
        return zvtest::Performed(*shared_);
    }

    void SetEnabledDword(uint32_t value) {
        constexpr char kKey[] = "Software\\Zelvarn Entertainment\\Halvane";
        auto& store = platform::registry::CurrentRegistryStore();
        ASSERT_EQ(store.CreateKey(platform::registry::Hive::kCurrentUser, kKey), 0u);
        // Stores the low byte only, so the value has to be below 256; the tests use 0 and 1.
        platform::registry::Value v{platform::registry::kRegDword,
                                    {static_cast<uint8_t>(value), 0, 0, 0}};
        ASSERT_EQ(
            store.SetValue(platform::registry::Hive::kCurrentUser, kKey, "AnalyticsEnabled", v),
            0u);
    }

    // The logger is a named local, so the event is sent when this function returns and callers can
    // check the result at once. A null argument skips its step, and the sink is chosen before the
    // type and fields so that they land in it.
    static void ReportError(const char* sinkType, const char* type) {
        AnalyticsLogger logger;
        if (sinkType) logger.SetSinkType(sinkType);
        if (type) logger.SetType(type);
        logger.AddString({"error_message", "m"}).AddSession({false, 9, ""});
    }

    // Has to exist before a manager is built, because the build reads the switch from the
    // registry.
    zvtest::ScopedMachineRoot root_;
    zvtest::ScopedLogCapture log_;
    std::shared_ptr<RecordingProcessor::Shared> shared_;
};

// The registry holds no switch here, so analytics is on by default.
TEST_F(AnalyticsManagerTest, AnEventBecomesOneRequestWithItsMessage) {
    auto manager = Manager();
    {
        // The temporary logger dies at the end of the statement, which is what sends the event.
        AnalyticsLogger()
            .SetSinkType("BI")
            .SetType("BootstrapperInstallReport")
            .AddString({"step", "install-landing"})
            .AddInt32({"retail_agent_version", 5})
            .AddInt32({"beta_agent_version", -1})
            .AddSession({false, 42, "zhCN"});
    }
    auto performed = Performed();
    ASSERT_EQ(performed.size(), 1u);
    const auto& request = performed[0];
    EXPECT_EQ(request.url, "http://analytics.localhost:3724/submit/HLVN_APP");
    EXPECT_EQ(request.method, "POST");
    EXPECT_FALSE(request.followLocation);
    EXPECT_EQ(request.headers.at("ir-exchange"), "BIAPI");
    EXPECT_EQ(request.headers.at("irrh-x-proto-message-type"), "HLVN.BI.BootstrapperInstallReport");
    HLVN::BI::BootstrapperInstallReport message;
    ASSERT_TRUE(message.ParseFromString(request.body));
    EXPECT_EQ(message.session_id(), 42u);
    EXPECT_EQ(message.step(), "install-landing");
    EXPECT_EQ(message.retail_agent_version(), 5);
    // The -1 passed above is left out of the message, while the 5 is kept.
    EXPECT_FALSE(message.has_beta_agent_version());
    EXPECT_TRUE(log_.Has(1, "Analytics request sent. type=HLVN.BI.BootstrapperInstallReport"));
}

TEST_F(AnalyticsManagerTest, SwitchedOffBuildsEventsButSendsNothing) {
    // Set before the manager is built, since the switch is not read again.
    SetEnabledDword(0);
    auto manager = Manager();
    ReportError("BI", "BootstrapperError");
    // Without a sink type the default sink takes the event; it obeys the switch too.
    ReportError(nullptr, "BootstrapperError");
    // Counts created requests, not performed ones: with the switch off not even the request object
    // is made.
    EXPECT_EQ(shared_->created, 0u);
    EXPECT_TRUE(log_.Entries().empty());
}

// "BI" is the only sink type the manager registers, so an event without a chosen sink gives one
// request, not several.
TEST_F(AnalyticsManagerTest, DefaultSinkSendsWhenSwitchedOn) {
    SetEnabledDword(1);
    auto manager = Manager();
    ReportError(nullptr, "BootstrapperError");
    ASSERT_EQ(Performed().size(), 1u);
    EXPECT_EQ(Performed()[0].headers.at("irrh-x-proto-message-type"), "HLVN.BI.BootstrapperError");
}

// An unknown message type is silent, unlike an unknown sink type, which is logged.
TEST_F(AnalyticsManagerTest, UnknownMessageTypePostsAndLogsNothing) {
    auto manager = Manager();
    ReportError("BI", "NoSuchMessage");
    EXPECT_EQ(shared_->created, 0u);
    EXPECT_TRUE(log_.Entries().empty());
}

TEST_F(AnalyticsManagerTest, UnknownSinkTypeLogsOnceAndKeepsTheDefaultSink) {
    auto manager = Manager();
    {
        AnalyticsLogger logger;
        // The logger is left with its default sink, which is then sent at the end of the block.
        logger.SetSinkType("XY");
    }
    EXPECT_EQ(
        log_.Messages(4),
        std::vector<std::string>{"Unable to set sink type on logger, sink type unknown. type=XY"});
    EXPECT_EQ(log_.Entries()[0].source, "Analytics");
    // No type was selected on the default sink, so its send posts nothing.
    EXPECT_EQ(shared_->created, 0u);
}

TEST_F(AnalyticsManagerTest, SecondManagerLogsAndEventsKeepTheFirst) {
    auto first = Manager();
    // Kept aside because the next Manager() call replaces shared_.
    auto firstShared = shared_;
    auto second = Manager();
    EXPECT_EQ(log_.Messages(5), std::vector<std::string>{"An Analytics instance already exists"});
    ReportError("BI", "BootstrapperError");
    EXPECT_EQ(zvtest::Performed(*firstShared).size(), 1u);
    EXPECT_EQ(Performed().size(), 0u);
    // Destroying the manager that never registered must leave the first one reachable, so the next
    // event raises the first recorder's count from 1 to 2.
    second.reset();
    ReportError("BI", "BootstrapperError");  // the first is still registered
    EXPECT_EQ(zvtest::Performed(*firstShared).size(), 2u);
}

// With no instance SetSinkType returns before it looks up the name, so there is no "unknown" line
// either.
TEST_F(AnalyticsManagerTest, NoManagerNoSinks) {
    ReportError("BI", "BootstrapperError");
    EXPECT_EQ(RegisteredInstance(), nullptr);
    EXPECT_TRUE(log_.Entries().empty());
}

// The manager builds its options with the last two flags off, so this test makes the sink itself
// and turns them on.
TEST_F(AnalyticsManagerTest, PacketAndResponseLinesWhenTheOptionsAskForThem) {
    auto processor = std::make_unique<RecordingProcessor>();
    ProtobufSink<HLVN::BI::BootstrapperError> sink("http://collector.test:3724/submit/HLVN_APP");
    sink.SetOptions({true, true, true});
    sink.AddString({"step", "s"});
    sink.Send(*processor);
    // The order is part of the check: the response line comes before the sent line.
    EXPECT_EQ(log_.Messages(1),
              (std::vector<std::string>{
                  "Analytics response received. result_code=200, type=HLVN.BI.BootstrapperError, "
                  "url=http://collector.test:3724/submit/HLVN_APP",
                  "Analytics request sent. type=HLVN.BI.BootstrapperError, packet=step: \"s\"\n"}));
}

TEST_F(AnalyticsManagerTest, CollectionHostComesFromItsSource) {
    // The source is a plain function pointer, so the lambda cannot capture; a static can be used
    // without capturing.
    static std::string host;
    SetCollectionHostSource([] { return host; });
    host = "collector.test";
    EXPECT_EQ(SubmitUrl(), "http://collector.test:3724/submit/HLVN_APP");
    host.clear();
    EXPECT_EQ(SubmitUrl(), "http://analytics.localhost:3724/submit/HLVN_APP");
    // The source is process-wide. Left in place, it would change the URL for other tests that
    // build a manager.
    SetCollectionHostSource(nullptr);
}

}  // namespace
}  // namespace hlv::analytics
