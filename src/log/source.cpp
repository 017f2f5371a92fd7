/*
 * Provides the named sources that log statements are made with and decides the lowest level each
 * lets through. A statement asks its source for the threshold first, which comes from a setting if
 * one is found and otherwise from the default. Each getter builds its source on the first call,
 * and the startup hooks at the end make those calls early.
 */
#include "log/source.h"

#include <string_view>

#include "core/startup/startup.h"

namespace hlvn::log {
namespace {

// A statement is dropped when the threshold is greater than its level, so 1 drops level 0 and lets
// level 1 and above through.
constexpr int kDefaultThreshold = 1;

constexpr std::string_view kSettingPrefix = "Log.Source.";

// The setting under the key prefix + name. The program keeps no store of these settings, so
// every lookup finds nothing. The key is passed in parts: the lookup runs on every statement
// and must not allocate.
const int* FindSetting(std::string_view /*prefix*/, std::string_view /*name*/) {
    return nullptr;
}

const int* LookupSourceSetting(const char* name) {
    // A string_view must not be built from a null pointer, so a source without a name is looked up
    // under the prefix alone.
    return FindSetting(kSettingPrefix, name ? name : "");
}

// The getter is a template argument, so each instance is a plain function without parameters whose
// address a hook can hold.
template <const Source& (*Get)()>
void Construct() {
    Get();
}

}  // namespace

// The name is kept as a pointer, so its text must outlive the source; the sources here all use
// literals.
Source::Source(const char* name, intptr_t parentValue)
    : name_(name), setting_(LookupSourceSetting(name)), parentValue_(parentValue) {}

int Source::GetThreshold() const {
    // A setting found at construction is read through its pointer each time, so a changed value
    // would count at once. Otherwise the lookup is repeated on every call, which lets a setting
    // that appears later take effect.
    if (setting_) return *setting_;
    const int* setting = LookupSourceSetting(name_);
    return setting ? *setting : kDefaultThreshold;
}

// The static is built once even when several threads call first, so a statement may use the source
// before its startup hook has run.
const Source& GetMainSource() {
    static const Source main("Main");
    return main;
}

const Source& GetUpdateHandlerSource() {
    static const Source source("UpdateHandler");
    return source;
}

const Source& GetBSAgentManagerSource() {
    static const Source source("BSAgentManager");
    return source;
}

const Source& GetExtractorSource() {
    static const Source source("Extractor");
    return source;
}

const Source& GetAnalyticsEventProcessorSource() {
    static const Source source("AnalyticsEventProcessor");
    return source;
}

const Source& GetAnalyticsSource() {
    static const Source source("Analytics");
    return source;
}

}  // namespace hlvn::log

// The hooks only force construction and drop the returned reference. If a source was already built
// by an earlier call, its hook changes nothing.
ZV_STARTUP_HOOK(zv_startup_hlvn_log_main, Zelvarn::Startup::Step::kLogSourceMain,
                .start = &hlvn::log::Construct<hlvn::log::GetMainSource>);
ZV_STARTUP_HOOK(zv_startup_hlvn_log_update_handler,
                Zelvarn::Startup::Step::kLogSourceUpdateHandler,
                .start = &hlvn::log::Construct<hlvn::log::GetUpdateHandlerSource>);
ZV_STARTUP_HOOK(zv_startup_hlvn_log_bs_agent_manager,
                Zelvarn::Startup::Step::kLogSourceBSAgentManager,
                .start = &hlvn::log::Construct<hlvn::log::GetBSAgentManagerSource>);
ZV_STARTUP_HOOK(zv_startup_hlvn_log_extractor, Zelvarn::Startup::Step::kLogSourceExtractor,
                .start = &hlvn::log::Construct<hlvn::log::GetExtractorSource>);
ZV_STARTUP_HOOK(zv_startup_hlvn_log_analytics_event_processor,
                Zelvarn::Startup::Step::kLogSourceAnalyticsEventProcessor,
                .start = &hlvn::log::Construct<hlvn::log::GetAnalyticsEventProcessorSource>);
ZV_STARTUP_HOOK(zv_startup_hlvn_log_analytics, Zelvarn::Startup::Step::kLogSourceAnalytics,
                .start = &hlvn::log::Construct<hlvn::log::GetAnalyticsSource>);
