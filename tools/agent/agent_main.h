#pragma once

#include <string>
#include <vector>

namespace agent {

// The whole program: the arguments without the program's own name; the exit code.
int RunAgent(const std::vector<std::string>& arguments);

}  // namespace agent
