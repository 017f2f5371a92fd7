#pragma once

#include <ostream>

// The tvktool program: a command line in, an exit status out (0 done, 1 failed, 2 bad command
// line). Archive work goes through the archive library's QFile functions.
namespace tvktool {

int Run(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace tvktool
