/*
 * Checks that the free event functions reach the installed fake with their arguments in order,
 * that fakes nest, and how progress zones are named. A fake installs itself when constructed and
 * gives way to its predecessor when destroyed, so scope alone decides who receives an event.
 */
#include "bootstrapper/setup_events.h"

#include <gtest/gtest.h>

#include "bootstrapper/gui_controller_interface.h"
#include "support/setup_events_fake.h"

namespace {

using Call = zvtest::FakeSetupEvents::Call;

TEST(SetupEvents, EachCallReachesTheInstalledEventsWithItsArguments) {
    zvtest::FakeSetupEvents events;
    Bootstrapper::SetAnalyticsSession("12345", true);
    Bootstrapper::ReportSessionStart(true, "zhCN", "77", false, true, "hlvn");
    Bootstrapper::ReportSessionStop();
    Bootstrapper::ReportInstallReport("install-landing", 5, Bootstrapper::kNoAgentVersion);
    Bootstrapper::ReportSelfPatch("http://h/m.mfil", 2422);
    Bootstrapper::ReportErrorString(Bootstrapper::SETUP_ERROR_INVISIBLE, "msg", "info");
    Bootstrapper::ReportFormattedError(50, "/tmp/x");
    Bootstrapper::ReportBootstrapperError(0, "m", "c");
    Bootstrapper::SetBootstrapperState("STATE_CHECK_VERSION");
    // The fake records arguments as text: true becomes "1", false "0", and kNoAgentVersion "-1".
    std::vector<Call> expected = {
        {"SetAnalyticsSession", {"12345", "1"}},
        {"ReportSessionStart", {"1", "zhCN", "77", "0", "1", "hlvn"}},
        {"ReportSessionStop", {}},
        {"ReportInstallReport", {"install-landing", "5", "-1"}},
        {"ReportSelfPatch", {"http://h/m.mfil", "2422"}},
        {"ReportErrorString", {"2", "msg", "info"}},
        {"ReportFormattedError", {"50", "/tmp/x"}},
        {"ReportBootstrapperError", {"0", "m", "c"}},
        {"SetBootstrapperState", {"STATE_CHECK_VERSION"}},
    };
    // Comparing the whole list also catches events that are swapped, doubled or missing.
    EXPECT_EQ(events.Calls(), expected);
}

TEST(SetupEvents, AFakeRestoresThePreviousEventsWhenItGoes) {
    zvtest::FakeSetupEvents outer;
    {
        zvtest::FakeSetupEvents inner;
        Bootstrapper::ReportSessionStop();
        EXPECT_EQ(inner.Calls().size(), 1u);
    }
    // The inner fake is gone by now. A count of one in the outer fake shows both that it missed
    // the first event and that it receives this one.
    Bootstrapper::ReportSessionStop();
    EXPECT_EQ(outer.Calls().size(), 1u);
}

TEST(ProgressZoneName, NamesAndTheUnknownZone) {
    EXPECT_EQ(Bootstrapper::ProgressZoneName(Bootstrapper::ZONE_NONE), "ZONE_NONE");
    EXPECT_EQ(Bootstrapper::ProgressZoneName(Bootstrapper::ZONE_INSTALLAGENT), " ZONE_INSTALLAGENT");
    EXPECT_EQ(Bootstrapper::ProgressZoneName(Bootstrapper::ZONE_DONE), "ZONE_DONE");
    // Numbers without a zone, negative ones included, give a fixed name instead of failing.
    EXPECT_EQ(Bootstrapper::ProgressZoneName(13), "Unknown");
    EXPECT_EQ(Bootstrapper::ProgressZoneName(-1), "Unknown");
}

}  // namespace
