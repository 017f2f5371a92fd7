/*
 * Gathers one event's fields in a set of sinks and has them sent when the logger is destroyed. The
 * constructor fills the set with the default sinks, and each setter passes its field to the sinks
 * held at that moment. The sink therefore has to be chosen before the fields it should carry. The
 * registered instance is looked up again at each step and not kept.
 */
#include "analytics/analytics_logger.h"

#include "analytics/analytics_instance.h"
#include "analytics/sink_registry.h"
#include "log/record.h"

namespace hlv::analytics {

AnalyticsLogger::AnalyticsLogger() {
    const AnalyticsInstance* instance = RegisteredInstance();
    // Without a manager the set stays empty, and the setters then loop over nothing.
    if (!instance || !instance->sinkTypes) return;
    sinks_ = instance->sinkTypes->CreateAll();
    // Default sinks obey the switch too; with their creation options they would send while
    // analytics is off.
    for (const std::shared_ptr<Sink>& sink : sinks_) sink->SetOptions(instance->options);
}

AnalyticsLogger::~AnalyticsLogger() {
    const AnalyticsInstance* instance = RegisteredInstance();
    // The manager may have gone since construction; the sinks are then dropped unsent.
    if (instance && instance->processor) {
        for (const std::shared_ptr<Sink>& sink : sinks_) sink->Send(*instance->processor);
    }
    sinks_.clear();
}

AnalyticsLogger& AnalyticsLogger::SetSinkType(const std::string& name) {
    const AnalyticsInstance* instance = RegisteredInstance();
    if (!instance || !instance->sinkTypes) return *this;
    std::shared_ptr<Sink> sink = instance->sinkTypes->Create(name);
    // An unknown name leaves the current sinks in place, so later fields still reach the defaults
    // and the event can go out through them.
    if (!sink) {
        HLVN_LOG(hlvn::log::GetAnalyticsSource(), 4)
            << "Unable to set sink type on logger, sink type unknown. type=" << name;
        return *this;
    }
    return AddSink(std::move(sink));
}

AnalyticsLogger& AnalyticsLogger::AddSink(std::shared_ptr<Sink> sink) {
    const AnalyticsInstance* instance = RegisteredInstance();
    // Entered by the first added sink only. The defaults are sent before they are cleared, so
    // fields set earlier are not lost. When the sink type is chosen first, the defaults have no
    // message type yet and post nothing.
    if (defaultSinks_) {
        if (instance && instance->processor) {
            for (const std::shared_ptr<Sink>& old : sinks_) old->Send(*instance->processor);
        }
        sinks_.clear();
        defaultSinks_ = false;
    }
    // Applied before the sink is stored, so it follows the manager's switch; with no instance it
    // keeps the options it came with.
    if (instance) sink->SetOptions(instance->options);
    // A second added sink joins the first. It receives later fields only, as earlier ones are not
    // repeated for it.
    sinks_.push_back(std::move(sink));
    return *this;
}

// Private and used only by the setters below, so the template needs no definition in the header.
template <typename F>
AnalyticsLogger& AnalyticsLogger::ForEach(F&& f) {
    for (const std::shared_ptr<Sink>& sink : sinks_) f(*sink);
    return *this;
}

AnalyticsLogger& AnalyticsLogger::SetType(const std::string& name) {
    return ForEach([&](Sink& sink) { sink.SetType(name); });
}

AnalyticsLogger& AnalyticsLogger::AddString(const AnalyticsStringField& field) {
    return ForEach([&](Sink& sink) { sink.AddString(field); });
}

AnalyticsLogger& AnalyticsLogger::AddInt32(const AnalyticsInt32Field& field) {
    return ForEach([&](Sink& sink) { sink.AddInt32(field); });
}

AnalyticsLogger& AnalyticsLogger::AddBool(const AnalyticsBoolField& field) {
    return ForEach([&](Sink& sink) { sink.AddBool(field); });
}

AnalyticsLogger& AnalyticsLogger::AddTimestamp(const AnalyticsTimestampField& field) {
    return ForEach([&](Sink& sink) { sink.AddTimestamp(field); });
}

AnalyticsLogger& AnalyticsLogger::AddSession(const AnalyticsSessionRecord& session) {
    return ForEach([&](Sink& sink) { sink.AddSession(session); });
}

AnalyticsLogger& AnalyticsLogger::AddCustomVariables(const AnalyticsCustomVariables& variables) {
    return ForEach([&](Sink& sink) { sink.AddCustomVariables(variables); });
}

}  // namespace hlv::analytics
