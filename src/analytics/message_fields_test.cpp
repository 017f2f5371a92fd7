/*
 * Exercises ProtobufSink without a network: the tests add event fields to a sink and read back the
 * message or its serialized bytes. They pin the matching of fields by name and type, the install
 * report's handling of -1, and the wire form. Send is not called, so the URL is no more than a
 * constructor argument.
 */
#include <gtest/gtest.h>

#include "analytics/protobuf_sink.h"
#include "protocol/bootstrappererror.pb.h"
#include "protocol/bootstrappersession.pb.h"
#include "protocol/installreport.pb.h"
#include "protocol/selfPatch.pb.h"
#include "protocol/session_generate.pb.h"

namespace hlv::analytics {
namespace {

constexpr char kUrl[] = "http://analytics.test:3724/submit/HLVN_APP";

TEST(ProtobufSink, NamedFieldsOfTheirKindFillTheMessage) {
    ProtobufSink<HLVN::BI::BootstrapperError> sink(kUrl);
    // Only the id reaches the message; the flag and the locale are ignored.
    sink.AddSession({false, 77, "zhCN"});
    sink.AddTimestamp({"timestamp", 1234567});
    sink.AddString({"step", "install-hlvn"});
    sink.AddString({"error_type", "bootstrapper error-invisible"});
    sink.AddString({"error_message", "Open Archive Failure"});
    sink.AddString({"context", "agent.tvk"});
    sink.AddInt32({"bootstrapper_version", 2421});
    sink.AddString({"bootstrapper_state", "STATE_EXTRACT_AGENT"});
    const HLVN::BI::BootstrapperError& m = sink.message();
    EXPECT_EQ(m.session_id(), 77u);
    EXPECT_EQ(m.timestamp(), 1234567u);
    EXPECT_EQ(m.step(), "install-hlvn");
    EXPECT_EQ(m.error_type(), "bootstrapper error-invisible");
    EXPECT_EQ(m.error_message(), "Open Archive Failure");
    EXPECT_EQ(m.context(), "agent.tvk");
    EXPECT_EQ(m.bootstrapper_version(), 2421);
    EXPECT_EQ(m.bootstrapper_state(), "STATE_EXTRACT_AGENT");
}

TEST(ProtobufSink, NamesAndKindsTheMessageDoesNotListAreDropped) {
    ProtobufSink<HLVN::BI::BootstrapperSession> session(kUrl);
    session.AddBool({"is_bootstrapper_setup", true});  // the install report's (misspelt) field
    session.AddInt32({"step", 3});                     // a string field given as a number
    session.AddString({"bootstrapper_version", "2421"});
    session.AddTimestamp({"session_id", 5});  // timestamps fill "timestamp" only
    session.AddString({"no_such_field", "x"});
    // An empty wire form shows that none of the five calls set a field.
    EXPECT_EQ(session.message().ByteSizeLong(), 0u);

    ProtobufSink<HLVN::BI::BootstrapperInstallReport> report(kUrl);
    report.AddBool({"is_bootstapper_setup", true});
    EXPECT_TRUE(report.message().is_bootstapper_setup());
}

TEST(ProtobufSink, InstallReportLeavesUnknownVersionsOut) {
    struct Case {
        int32_t retail, beta;
        bool hasRetail, hasBeta;
    } cases[] = {
        {-1, -1, false, false}, {5, -1, true, false}, {-1, 7, false, true}, {0, 9, true, true}};
    // In the last case 0 is kept as a real version: only -1 means unknown, and the two fields are
    // judged independently.
    for (const Case& c : cases) {
        ProtobufSink<HLVN::BI::BootstrapperInstallReport> sink(kUrl);
        sink.AddInt32({"retail_agent_version", c.retail});
        sink.AddInt32({"beta_agent_version", c.beta});
        EXPECT_EQ(sink.message().has_retail_agent_version(), c.hasRetail) << c.retail;
        EXPECT_EQ(sink.message().has_beta_agent_version(), c.hasBeta) << c.beta;
    }
    // Elsewhere -1 is a value like any other.
    ProtobufSink<HLVN::BI::BootstrapperSelfPatch> patch(kUrl);
    patch.AddInt32({"new_version", -1});
    EXPECT_TRUE(patch.message().has_new_version());
}

TEST(ProtobufSink, WireFormOfLargeAndNegativeValues) {
    ProtobufSink<HLVN::BI::SessionGenerate> generate(kUrl);
    // A varint carries 7 bits per byte, so 64 set bits fill nine bytes with 63 of them and leave
    // one for the tenth.
    generate.AddSession({false, UINT64_MAX, ""});
    std::string bytes = generate.message().SerializeAsString();
    // Tag 0x08, then ten varint bytes: nine 0xFF and 0x01.
    ASSERT_EQ(bytes.size(), 11u);
    // The tag is the field number shifted left by three, plus the wire type: field 1 as a varint
    // gives 0x08.
    EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0x08);
    for (int i = 1; i < 10; ++i) EXPECT_EQ(static_cast<uint8_t>(bytes[i]), 0xFF) << i;
    EXPECT_EQ(static_cast<uint8_t>(bytes[10]), 0x01);

    ProtobufSink<HLVN::BI::BootstrapperSelfPatch> patch(kUrl);
    patch.AddInt32({"new_version", -1});
    // A negative int32 is sign-extended to 64 bits before encoding, so -1 needs ten bytes after
    // its one-byte tag.
    EXPECT_EQ(patch.message().SerializeAsString().size(), 11u);  // a negative int32 takes ten

    // Fields go out in number order, whatever order they were added in.
    ProtobufSink<HLVN::BI::SessionGenerate> ordered(kUrl);
    ordered.AddString({"uuid", "u"});
    ordered.AddTimestamp({"timestamp", 1});
    ordered.AddSession({false, 2, ""});
    // 08 02 is the session id 2, 10 01 the timestamp 1, and 1A 01 75 a string of length 1 holding
    // "u".
    EXPECT_EQ(ordered.message().SerializeAsString(), std::string("\x08\x02\x10\x01\x1a\x01u", 7));
}

}  // namespace
}  // namespace hlv::analytics
