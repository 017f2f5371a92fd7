#pragma once

#include <cstdint>
#include <string_view>

// Service settings of the stand-in machine: <machine root>/services/<name> holds the start
// type as decimal text; a missing file means the service is not installed.
namespace platform::machine {

enum ServiceStartType : uint32_t {
    kServiceAutoStart = 2,
    kServiceDemandStart = 3,
    kServiceDisabled = 4,
};

// False when the service is not installed, its name is not a plain file name, or its file
// does not hold a start type from 0 to 4.
bool QueryServiceStartType(std::string_view name, uint32_t* startType);

}  // namespace platform::machine
