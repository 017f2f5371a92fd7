#include "log/source.h"

#include <string_view>

#include "core/startup/startup.h"

namespace hlvn::log {
namespace {

constexpr int kDefaultThreshold = 1;

constexpr std::string_view kSettingPrefix = "Log.Source.";

// The setting under the key prefix + name. The program keeps no store of these settings, so
// every lookup finds nothing. The key is passed in parts: the lookup runs on every statement
// and must not allocate.
const int* FindSetting(std::string_view /*prefix*/, std::string_view /*name*/) {
    return nullptr;
}

const int* LookupSourceSetting(const char* name) {
    return FindSetting(kSettingPrefix, name ? name : "");
}

void ConstructMainSource() {
    GetMainSource();
}

}  // namespace

Source::Source(const char* name, intptr_t parentValue)
    : name_(name), setting_(LookupSourceSetting(name)), parentValue_(parentValue) {}

int Source::GetThreshold() const {
    if (setting_) return *setting_;
    const int* setting = LookupSourceSetting(name_);
    return setting ? *setting : kDefaultThreshold;
}

const Source& GetMainSource() {
    static const Source main("Main");
    return main;
}

}  // namespace hlvn::log

ZV_STARTUP_HOOK(zv_startup_hlvn_log_main, Zelvarn::Startup::Step::kLogSourceMain,
                .start = &hlvn::log::ConstructMainSource);
