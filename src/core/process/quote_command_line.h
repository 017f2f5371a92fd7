#pragma once

#include <string>
#include <vector>

namespace Zelvarn::System {

// Joins the arguments into one Windows command line, separated by single spaces, such that
// the command-line parser of the C runtime (CommandLineToArgvW) gives back exactly the same
// arguments: each argument stays one argument, whatever spaces, tabs, line feeds, quotes or
// backslashes it holds, and an empty argument stays as "". Always true.
bool QuoteCommandLine(const std::vector<std::string>& arguments, std::string* out);

}  // namespace Zelvarn::System
