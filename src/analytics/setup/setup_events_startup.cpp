#include "analytics/analytics_manager.h"
#include "analytics/setup/setup_events.h"
#include "bootstrapper/settings.h"
#include "core/startup/startup.h"

namespace {

std::string SettingsCollectionHost() {
    return Bootstrapper::Settings::Get().analyticsHost;
}

// The setup's event calls send through analytics from start-up on, and the collection host is
// the edition's setting.
void InstallSetupEvents() {
    Bootstrapper::SetSetupEvents(&hlv::analytics::ProcessSetupEvents());
    hlv::analytics::SetCollectionHostSource(&SettingsCollectionHost);
}

void RemoveSetupEvents() {
    if (&Bootstrapper::GetSetupEvents() == &hlv::analytics::ProcessSetupEvents())
        Bootstrapper::SetSetupEvents(nullptr);
    hlv::analytics::SetCollectionHostSource(nullptr);
}

}  // namespace

ZV_STARTUP_HOOK(zv_startup_analytics_setup_events, Zelvarn::Startup::Step::kAnalyticsSession,
                .start = &InstallSetupEvents, .stop = &RemoveSetupEvents);
