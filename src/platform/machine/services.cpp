/*
 * Reads a service's start type from its file below the machine root, refusing names that could
 * lead elsewhere before touching the disk.
 */
#include "platform/machine/services.h"

#include <fstream>
#include <iterator>
#include <string>

#include "platform/machine/machine_root.h"

namespace platform::machine {

bool QueryServiceStartType(std::string_view name, uint32_t* startType) {
    // The explicit length 2 keeps the zero byte in the set; a plain literal would end before it.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
        return false;
    std::string root;
    if (!MachineRoot(&root)) return false;
    std::ifstream file(root + "/services/" + std::string(name), std::ios::binary);
    if (!file) return false;
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    // Exactly one digit remains after trimming: "3\n" gives 3, "44" is refused.
    if (text.size() != 1 || text[0] < '0' || text[0] > '4') return false;
    *startType = static_cast<uint32_t>(text[0] - '0');
    return true;
}

}  // namespace platform::machine
