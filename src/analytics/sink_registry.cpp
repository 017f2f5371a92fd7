/*
 * Keeps named factories and builds sinks from them on demand, a fresh one for each call.
 */
#include "analytics/sink_registry.h"

namespace hlv::analytics {

bool SinkRegistry::Register(std::string name, SinkFactory factory) {
    // emplace leaves an existing entry alone, so the first registration of a name wins.
    return factories_.emplace(std::move(name), std::move(factory)).second;
}

std::shared_ptr<Sink> SinkRegistry::Create(std::string_view name) const {
    auto found = factories_.find(std::string(name));
    // An empty std::function would throw when called, so it counts as not found.
    if (found == factories_.end() || !found->second) return nullptr;
    return found->second();
}

std::vector<std::shared_ptr<Sink>> SinkRegistry::CreateAll() const {
    std::vector<std::shared_ptr<Sink>> sinks;
    for (const auto& [name, factory] : factories_) {
        if (!factory) continue;
        if (std::shared_ptr<Sink> sink = factory()) sinks.push_back(std::move(sink));
    }
    return sinks;
}

}  // namespace hlv::analytics
