#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analytics/sink.h"

namespace hlv::analytics {

using SinkFactory = std::function<std::shared_ptr<Sink>()>;

// Sink factories by name. Written while the manager is built, only read afterwards.
class SinkRegistry {
  public:
    // False, and the registry unchanged, when the name is taken.
    bool Register(std::string name, SinkFactory factory);
    // A new sink of the name; empty for a name nobody registered.
    std::shared_ptr<Sink> Create(std::string_view name) const;
    // A new sink from every factory, in the registry's order.
    std::vector<std::shared_ptr<Sink>> CreateAll() const;

  private:
    std::unordered_map<std::string, SinkFactory> factories_;
};

}  // namespace hlv::analytics
