/*
 * Checks the setup events from the Bootstrapper calls down to the decoded messages. The fixture
 * puts its own SetupEvents behind those calls and a recording processor under the analytics
 * manager, then compares the recorded bodies as protobuf text. Other tests cover the session
 * number, the clock conversion, the switched-off case and the start-up hook. The last one sends
 * through a real collector process and decodes with protoc as well. The event target, conversion
 * mode and clock sources are global, so tests that change them put them back.
 */
#include "analytics/setup/setup_events.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "analytics/analytics_manager.h"
#include "bootstrapper/conversion_mode.h"
#include "core/registry/user_uuid.h"
#include "core/startup/startup.h"
#include "platform/clock/clock.h"
#include "platform/registry/registry_store.h"
#include "support/analytics_recorder_support.h"
#include "support/collector_support.h"
#include "support/dns_fake.h"
#include "support/log_capture_support.h"
#include "support/machine_root_support.h"

namespace hlv::analytics {
namespace {

// One message as sent: its full type name and its fields in text form.
struct Sent {
    std::string type;
    std::string text;
};

// Finds the message class by its name at run time, so one function serves every event type.
// Failures come back as text in brackets, which then appears in the message of the failed field
// check.
std::string Decode(const std::string& type, const std::string& body) {
    const google::protobuf::Descriptor* descriptor =
        google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(type);
    if (!descriptor) return "(unknown type " + type + ")";
    // The prototype belongs to the factory. New() makes a separate message, which the caller owns.
    std::unique_ptr<google::protobuf::Message> message(
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor)->New());
    if (!message->ParseFromString(body)) return "(does not parse)";
    return message->ShortDebugString();
}

class SetupEventsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Start-up comes first because its hook installs the process's own events. Run after the
        // next line, it could put them in place of events_.
        Zelvarn::Startup::Run();
        previous_ = Bootstrapper::SetSetupEvents(&events_);
        auto processor = std::make_unique<zvtest::RecordingProcessor>();
        // Taken before the processor moves into the manager, since the test has no other way to
        // reach the recorded requests afterwards.
        shared_ = processor->shared();
        manager_ = std::make_unique<AnalyticsManager>(std::move(processor));
        ASSERT_TRUE(WriteUserUuid("user-1"));
    }
    void TearDown() override {
        // The manager goes before the previous events return, so nothing recorded here mixes with
        // another target's events.
        manager_.reset();
        Bootstrapper::SetSetupEvents(previous_);
        // StartStepsByKind ends with conversion mode on, which would turn the next test's "setup-"
        // steps into "conversion-" steps.
        Bootstrapper::SetConversionMode(false);
    }

    // Returns the messages recorded since the last call and empties the record, so each check sees
    // only what its own calls sent.
    std::vector<Sent> TakeSent() {
        std::vector<Sent> sent;
        for (const auto& r : zvtest::Performed(*shared_)) {
            // The type name travels in a request header, because a protobuf body does not name its
            // own type. A request without the header makes at() throw and fails the test.
            std::string type = r.headers.at("irrh-x-proto-message-type");
            sent.push_back({type, Decode(type, r.body)});
        }
        std::lock_guard<std::mutex> hold(shared_->lock);
        shared_->performed.clear();
        return sent;
    }

    // Starts a setup-mode session and forgets what it sent.
    void StartSession() {
        // Passing false for generated means one message, the start event. The last step is then
        // "setup-start", and 4242 and KVSR are the values that later rows expect.
        Bootstrapper::ReportSessionStart(false, "zhCN", "4242", false, true, "KVSR");
        TakeSent();
    }

    // Declared first, so it is set up before the other members and removed after them.
    zvtest::ScopedMachineRoot root_;
    SetupEvents events_;
    Bootstrapper::ISetupEvents* previous_ = nullptr;
    std::shared_ptr<zvtest::RecordingProcessor::Shared> shared_;
    std::unique_ptr<AnalyticsManager> manager_;
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(SetupEventsTest, EveryCallSiteSendsItsMessageOnce) {
    // The parts are looked for inside the decoded text, so fields that a row does not name are not
    // checked.
    struct Expect {
        const char* type;
        std::vector<std::string> parts;
    };
    struct Row {
        const char* site;
        std::function<void()> call;
        std::vector<Expect> sent;
    };
    // 50 is 32 in hexadecimal, padded to eight digits.
    const std::string code50 = "ZVNQHNBTS00000032";
    std::vector<Row> rows = {
        {"thread start, new session hash",
         [] { Bootstrapper::ReportSessionStart(true, "zhCN", "4242", true, true, "KVSR"); },
         {{"HLVN.BI.SessionGenerate", {"session_id: 4242", "uuid: \"user-1\""}},
          {"HLVN.BI.BootstrapperSession",
           {"session_id: 4242", "step: \"setup-start\"", "uuid: \"user-1\"", "game_uid: \"KVSR\"",
            "game_locale: \"zhCN\"", "bootstrapper_version: 2421", "is_igr_mode: true"}}}},
        {"interstitial, conversion mode",
         [] {
             // Switched on after StartSession has run and off again in the same call, because
             // later rows expect "setup-" steps. The two install steps must arrive unchanged,
             // without a "conversion-" prefix.
             Bootstrapper::SetConversionMode(true);
             Bootstrapper::ReportInstallReport("install-conversion-interstitial", -1, -1);
             Bootstrapper::ReportInstallReport("install-hlvn", -1, -1);
             Bootstrapper::SetConversionMode(false);
         },
         {{"HLVN.BI.BootstrapperInstallReport", {"step: \"install-conversion-interstitial\""}},
          {"HLVN.BI.BootstrapperInstallReport", {"step: \"install-hlvn\""}}}},
        {"install landing",
         [] { Bootstrapper::ReportInstallReport("install-landing", 3100, -1); },
         {{"HLVN.BI.BootstrapperInstallReport",
           {"step: \"install-landing\"", "retail_agent_version: 3100",
            "is_bootstapper_setup: true"}}}},
        {"install progress",
         [] { Bootstrapper::ReportInstallReport("install-hlvn", -1, -1); },
         {{"HLVN.BI.BootstrapperInstallReport", {"step: \"install-hlvn\""}}}},
        {"error screen",
         [] { Bootstrapper::ReportErrorString(0, "Shown text", ""); },
         {{"HLVN.BI.BootstrapperError",
           {"error_type: \"bootstrapper error-impression\"", "error_message: \"Shown text\"",
            "context: \"\""}}}},
        {"shutdown",
         [] { Bootstrapper::ReportSessionStop(); },
         {{"HLVN.BI.BootstrapperSession", {"step: \"setup-stop\"", "game_uid: \"KVSR\""}}}},
        {"error link",
         [] { Bootstrapper::ReportErrorString(1, "Shown text", ""); },
         {{"HLVN.BI.BootstrapperError", {"error_type: \"bootstrapper error-click-through\""}}}},
        {"agent install",
         [] { Bootstrapper::ReportInstallReport("install-agent", 3100, 3200); },
         {{"HLVN.BI.BootstrapperInstallReport",
           {"step: \"install-agent\"", "retail_agent_version: 3100", "beta_agent_version: 3200"}}}},
        {"self-update",
         [] { Bootstrapper::ReportSelfPatch("http://cdn.test/setup.mfil", 2500); },
         {{"HLVN.BI.BootstrapperSelfPatch",
           {"mfil_url: \"http://cdn.test/setup.mfil\"", "old_version: 2421",
            "new_version: 2500"}}}},
        {"tenth exception",
         [] {
             Bootstrapper::ReportErrorString(2, "Exceeded maximum exception count",
                                             "ZVNQHNBTS0000000C");
         },
         {{"HLVN.BI.BootstrapperError",
           {"error_type: \"bootstrapper error-invisible\"",
            "error_message: \"Exceeded maximum exception count\"",
            "context: \"ZVNQHNBTS0000000C\""}}}},
    };
    for (const char* message :
         {"Failed to create Halvane directory", "Open Archive Failure", "http_patch_status_404",
          "http_patch_error_3", "No Directory Found", "Verify File failure",
          "Enumerate Archive Failure: 3", "Rename Conflicting Files Failure",
          "Rename Temp Files Failure", "Retry rename temporary files succeeded after failing"}) {
        // The lambda captures a std::string by copy, so each stored call keeps its own message
        // until the rows are run.
        std::string text = message;
        rows.push_back({message,
                        [text] { Bootstrapper::ReportErrorString(2, text, "ctx"); },
                        {{"HLVN.BI.BootstrapperError",
                          {"error_message: \"" + text + "\"", "context: \"ctx\"",
                           "error_type: \"bootstrapper error-invisible\""}}}});
    }
    for (int code : {50, 53, 12, 51, 52}) {
        char text[32];
        std::snprintf(text, sizeof text, "ZVNQHNBTS%08X", code);
        rows.push_back({text,
                        [code] { Bootstrapper::ReportFormattedError(code, "/data/x"); },
                        {{"HLVN.BI.BootstrapperError",
                          {std::string("error_message: \"") + text + "\"", "context: \"/data/x\"",
                           "error_type: \"bootstrapper error-invisible\""}}}});
    }
    // The last five rows come from the code loop, so this one is for code 50. It compares the
    // formatted text with the literal above, so that a mistake in the format cannot pass unnoticed
    // on both sides.
    EXPECT_EQ(rows[rows.size() - 5].sent[0].parts[0], "error_message: \"" + code50 + "\"");

    for (const Row& row : rows) {
        // Each row gets a fresh session, so no row depends on the steps that earlier rows left
        // behind.
        StartSession();
        row.call();
        std::vector<Sent> sent = TakeSent();
        // A missing or extra message stops the test here, before the loop uses the same index for
        // both lists.
        ASSERT_EQ(sent.size(), row.sent.size()) << row.site;
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].type, row.sent[i].type) << row.site;
            for (const std::string& part : row.sent[i].parts)
                EXPECT_TRUE(Contains(sent[i].text, part))
                    << row.site << ": " << part << " in " << sent[i].text;
            EXPECT_TRUE(Contains(sent[i].text, "timestamp: ")) << row.site;
        }
    }
}

// The number with 21 digits overflows and reads as all ones. 18446744073709551615 is that very
// value, so as a real id it cannot be told from a failure.
TEST_F(SetupEventsTest, SessionTextsAsStreamExtractionReadsThem) {
    struct Case {
        const char* text;
        uint64_t id;
    } cases[] = {
        {"12345abc", 12345},
        {"abc", UINT64_MAX},
        {"", UINT64_MAX},
        {"  42", 42},
        {"+5", 5},
        {"123456789012345678901", UINT64_MAX},
        {"18446744073709551615", UINT64_MAX},
        {"0", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseSessionId(c.text), c.id) << c.text;
        // The same text also goes through the public call, to show that the stored session holds
        // the parsed number.
        Bootstrapper::SetAnalyticsSession(c.text, true);
        EXPECT_EQ(events_.Session().sessionId, c.id) << c.text;
        EXPECT_TRUE(events_.Session().isIgrMode);
    }
}

TEST_F(SetupEventsTest, StartStepsByKind) {
    struct Case {
        bool conversion, setupMode;
        const char* step;
    } cases[] = {{false, true, "setup-start"},
                 {false, false, "launcher-start"},
                 {true, true, "conversion-start"},
                 {true, false, "conversion-start"}};
    // Both conversion rows expect "conversion-start", whatever the setup mode, because conversion
    // is tested first.
    for (const Case& c : cases) {
        Bootstrapper::SetConversionMode(c.conversion);
        Bootstrapper::ReportSessionStart(false, "zhCN", "1", false, c.setupMode, "KVSR");
        std::vector<Sent> sent = TakeSent();
        ASSERT_EQ(sent.size(), 1u) << c.step;  // no SessionGenerate for a hash that was given
        EXPECT_EQ(sent[0].type, "HLVN.BI.BootstrapperSession");
        EXPECT_TRUE(Contains(sent[0].text, std::string("step: \"") + c.step + "\""))
            << sent[0].text;
        // The stored step must match the one sent, since later error events repeat it.
        EXPECT_EQ(events_.LastStep(), c.step);
    }
}

TEST_F(SetupEventsTest, ErrorEventsCarryTheLastStepAndState) {
    // Before any session event the step is empty.
    Bootstrapper::SetBootstrapperState("STATE_CHECK_ENVIRONMENT");
    Bootstrapper::ReportErrorString(2, "early", "");
    // A new version of -1 must be sent unchanged. The call also sets the step that the last error
    // below is expected to carry.
    Bootstrapper::ReportSelfPatch("http://cdn.test/s.mfil", -1);
    Bootstrapper::SetBootstrapperState("STATE_UPDATE_BOOTSTRAPPER");
    Bootstrapper::ReportBootstrapperError(2, "late", "");
    std::vector<Sent> sent = TakeSent();
    // The setter calls for the state send nothing, so five calls give three messages.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(Contains(sent[0].text, "step: \"\"")) << sent[0].text;
    EXPECT_TRUE(Contains(sent[0].text, "bootstrapper_state: \"STATE_CHECK_ENVIRONMENT\""));
    EXPECT_TRUE(Contains(sent[1].text, "new_version: -1")) << sent[1].text;
    EXPECT_TRUE(Contains(sent[2].text, "step: \"selfupdate\"")) << sent[2].text;
    EXPECT_TRUE(Contains(sent[2].text, "bootstrapper_state: \"STATE_UPDATE_BOOTSTRAPPER\""));
}

TEST_F(SetupEventsTest, AnEmptyMessageSendsNothingButIsStillLogged) {
    zvtest::ScopedLogCapture log;
    Bootstrapper::ReportErrorString(2, "", "info");
    // Called directly, this path writes no log line, so only the two ReportErrorString calls
    // appear in the expected log.
    Bootstrapper::ReportBootstrapperError(2, "", "info");
    Bootstrapper::ReportErrorString(2, "Open Archive Failure", "");
    // The first line has two spaces in a row because the empty message stands between the fixed
    // texts on either side of it.
    EXPECT_EQ(log.Messages(4),
              (std::vector<std::string>{
                  "Reporting error string:  additionalInfo: info",
                  "Reporting error string: Open Archive Failure additionalInfo: "}));
    EXPECT_EQ(log.Entries()[0].source, "Main");
    // Of the three calls only the last has a message, so only that one is sent.
    EXPECT_EQ(TakeSent().size(), 1u);
}

// Uses no fixture, because the fixture would create its manager before the test could write the
// registry value.
TEST(SetupEventsSwitchedOff, NothingIsSent) {
    Zelvarn::Startup::Run();
    zvtest::ScopedMachineRoot root;
    constexpr char kKey[] = "Software\\Zelvarn Entertainment\\Halvane";
    auto& store = platform::registry::CurrentRegistryStore();
    ASSERT_EQ(store.CreateKey(platform::registry::Hive::kCurrentUser, kKey), 0u);
    // "0" as an unterminated REG_SZ.
    ASSERT_EQ(store.SetValue(platform::registry::Hive::kCurrentUser, kKey, "AnalyticsEnabled",
                             {platform::registry::kRegSz, {'0', 0}}),
              0u);
    SetupEvents events;
    Bootstrapper::ISetupEvents* previous = Bootstrapper::SetSetupEvents(&events);
    auto processor = std::make_unique<zvtest::RecordingProcessor>();
    // Kept outside the block so that the counter can still be read after the manager is gone.
    auto shared = processor->shared();
    {
        AnalyticsManager manager(std::move(processor));
        Bootstrapper::ReportSessionStart(true, "zhCN", "1", false, true, "KVSR");
        Bootstrapper::ReportInstallReport("install-hlvn", -1, -1);
        Bootstrapper::ReportSelfPatch("http://cdn.test/s.mfil", 2500);
        Bootstrapper::ReportErrorString(2, "Open Archive Failure", "a.tvk");
        Bootstrapper::ReportFormattedError(52, "/x");
        Bootstrapper::ReportSessionStop();
    }
    Bootstrapper::SetSetupEvents(previous);
    // The count is of requests created, not performed, so switched off means that no request is
    // even prepared.
    EXPECT_EQ(shared->created, 0u);
    // The session state is kept all the same.
    EXPECT_EQ(events.LastStep(), "setup-stop");
}

// The stop call has no arguments, so each value checked here must come from the start call. Setup
// mode was false, which gives the "launcher-" prefix.
TEST_F(SetupEventsTest, StopTakesTheSessionState) {
    Bootstrapper::ReportSessionStart(false, "zhTW", "99", true, false, "KVSR");
    TakeSent();
    Bootstrapper::ReportSessionStop();
    std::vector<Sent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    for (const char* part : {"session_id: 99", "step: \"launcher-stop\"", "game_uid: \"KVSR\"",
                             "game_locale: \"zhTW\"", "is_igr_mode: true"})
        EXPECT_TRUE(Contains(sent[0].text, part)) << part << " in " << sent[0].text;
}

// The clock source is a plain function pointer and cannot carry a value, so the test passes the
// time through this global.
uint64_t g_fileTime = 0;
uint64_t TestFileTime() {
    return g_fileTime;
}

TEST(TimestampNow, MicrosecondsSince1970) {
    // Starts from the real sources and replaces one function, so the other clocks keep working.
    platform::ClockSources sources = platform::RealClockSources();
    sources.getSystemTimeAsFileTime = &TestFileTime;
    platform::SetClockSources(&sources);
    struct Case {
        uint64_t fileTime;
        uint64_t micros;
    } cases[] = {
        {platform::kUnixEpochFileTime, 0},
        {platform::kUnixEpochFileTime + 15, 1},
        {platform::kUnixEpochFileTime + 17000000000000000ull, 1700000000000000ull},
        {platform::kUnixEpochFileTime - 10, 0},  // before 1970
        {0x8000000000000000ull, 0},              // not a time
    };
    // 15 steps of 100 ns are 1.5 microseconds and give 1. The value 0x8000000000000000 is one
    // above the last FILETIME accepted, so it gives 0.
    for (const Case& c : cases) {
        g_fileTime = c.fileTime;
        EXPECT_EQ(TimestampNow(), c.micros) << c.fileTime;
    }
    // The replaced sources are a local variable, so they must be taken out before the function
    // returns. The checks above are EXPECT, not ASSERT, so a failed case still reaches this line.
    platform::SetClockSources(nullptr);
}

TEST(SetupEventsStartup, TheProcessEventsAreInstalledBehindTheCalls) {
    Zelvarn::Startup::Run();
    // Compares addresses, so it passes only while the start-up object is the installed one. Tests
    // that swap in their own events therefore have to put the previous ones back.
    EXPECT_EQ(&Bootstrapper::GetSetupEvents(), &ProcessSetupEvents());
}

// Every kind of message through the real upload: what arrives decodes with protoc against the
// project's .proto files and with the generated classes.
TEST(SetupEventsEndToEnd, EachMessageDecodesAtTheCollector) {
    Zelvarn::Startup::Run();
    zvtest::ScopedMachineRoot root;
    ASSERT_TRUE(WriteUserUuid("user-2"));
    zvtest::CollectorProcess collector(ZV_COLLECTOR, zvtest::TestLoopbackAddress());
    ASSERT_TRUE(collector.ok());
    zvtest::FakeResolver resolver;
    // The made-up host name resolves to the local collector, so the normal upload path runs
    // without leaving the machine.
    resolver.table["analytics.test"] = {collector.address()};
    SetCollectionHostSource([] { return std::string("analytics.test"); });
    SetupEvents events;
    Bootstrapper::ISetupEvents* previous = Bootstrapper::SetSetupEvents(&events);
    {
        // No processor is passed in, so the manager uses its own instead of the recording one. The
        // block destroys it before the collector's requests are read.
        AnalyticsManager manager;
        // Passing true for generated sends two messages, so the four calls here give five
        // requests.
        Bootstrapper::ReportSessionStart(true, "zhCN", "777", false, true, "KVSR");
        Bootstrapper::ReportInstallReport("install-landing", 3100, -1);
        Bootstrapper::ReportSelfPatch("http://cdn.test/setup.mfil", 2500);
        // Comes right after the self-update report, so its step is "selfupdate". Code 51 is 33 in
        // hexadecimal, hence the ending 00000033 in the expected message.
        Bootstrapper::ReportFormattedError(51, "/data/agent.exe");
    }
    Bootstrapper::SetSetupEvents(previous);
    SetCollectionHostSource(nullptr);

    // The rows stand in the order of sending, because requests are matched to them by index.
    struct Expect {
        const char* proto;
        const char* type;
        std::vector<std::string> lines;
    } expected[] = {
        {"session_generate.proto",
         "HLVN.BI.SessionGenerate",
         {"session_id: 777", "uuid: \"user-2\""}},
        {"bootstrappersession.proto",
         "HLVN.BI.BootstrapperSession",
         {"session_id: 777", "step: \"setup-start\"", "game_uid: \"KVSR\"", "is_igr_mode: false"}},
        {"installreport.proto",
         "HLVN.BI.BootstrapperInstallReport",
         {"step: \"install-landing\"", "retail_agent_version: 3100", "is_bootstapper_setup: true"}},
        {"selfPatch.proto",
         "HLVN.BI.BootstrapperSelfPatch",
         {"mfil_url: \"http://cdn.test/setup.mfil\"", "old_version: 2421", "new_version: 2500"}},
        {"bootstrappererror.proto",
         "HLVN.BI.BootstrapperError",
         {"step: \"selfupdate\"", "error_message: \"ZVNQHNBTS00000033\"",
          "context: \"/data/agent.exe\"", "bootstrapper_version: 2421"}},
    };
    auto requests = collector.Requests();
    ASSERT_EQ(requests.size(), std::size(expected));
    for (size_t i = 0; i < requests.size(); ++i) {
        const Expect& e = expected[i];
        EXPECT_EQ(requests[i].type, e.type);
        EXPECT_TRUE(requests[i].decoded) << e.type;
        // Decodes the raw body a second time with protoc and the .proto files, so an error shared
        // by the generated classes and the collector's own decoding would still show.
        std::string text = zvtest::ProtocDecode(ZV_PROTOCOL_DIR, e.proto, e.type, requests[i].body);
        ASSERT_FALSE(text.empty()) << e.type;
        EXPECT_TRUE(Contains(text, "timestamp: ")) << text;
        for (const std::string& line : e.lines) {
            // Text from protoc has one field to a line, so the added line break makes the match
            // cover the whole value: "session_id: 777" does not match 7770.
            EXPECT_TRUE(Contains(text, line + "\n")) << line << " in " << text;
            EXPECT_TRUE(Contains(requests[i].text, line)) << line << " in " << requests[i].text;
        }
    }
}

}  // namespace
}  // namespace hlv::analytics
