/*
 * Logs one statement through each source getter and reads the captured entries back. One table of
 * getters and names drives both the logging and the comparison, so the entries must arrive in
 * table order.
 */
#include "log/source.h"

#include <gtest/gtest.h>

#include <string>

#include "core/startup/startup.h"
#include "log/record.h"
#include "support/log_capture_support.h"

namespace hlvn::log {
namespace {

TEST(Sources, EachNamedSourceWritesUnderItsName) {
    // Each source is constructed by a start-up step, so this has to come before the first getter
    // call.
    Zelvarn::Startup::Run();
    struct Case {
        const Source& (*get)();
        const char* name;
    } cases[] = {
        {&GetMainSource, "Main"},
        {&GetUpdateHandlerSource, "UpdateHandler"},
        {&GetBSAgentManagerSource, "BSAgentManager"},
        {&GetExtractorSource, "Extractor"},
        {&GetAnalyticsEventProcessorSource, "AnalyticsEventProcessor"},
        {&GetAnalyticsSource, "Analytics"},
    };
    zvtest::ScopedLogCapture capture;
    for (const Case& c : cases) {
        EXPECT_STREQ(c.get().GetName(), c.name);
        EXPECT_EQ(&c.get(), &c.get()) << c.name;
        EXPECT_EQ(c.get().GetParentValue(), 0) << c.name;
        EXPECT_EQ(c.get().GetThreshold(), 1) << c.name;
        // Level 1 just reaches the threshold of 1; below the threshold the statement would not be
        // built and its entry would be missing.
        HLVN_LOG(c.get(), 1) << "through " << c.name;
    }
    std::vector<Entry> entries = capture.Entries();
    ASSERT_EQ(entries.size(), std::size(cases));
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].source, cases[i].name);
        EXPECT_EQ(entries[i].message, std::string("through ") + cases[i].name);
    }
}

}  // namespace
}  // namespace hlvn::log
