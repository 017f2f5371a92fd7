#pragma once

#include <string>

namespace agent {

// The version a program carries in its version block, as "a.b.c.d"; "0.0.0.0" without one.
std::string AgentVersionText(const std::string& program);

}  // namespace agent
