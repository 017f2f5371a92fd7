/*
 * Picks a file mode by comparing leading bytes with two program signatures; lengths are tested
 * first, so empty or one-byte input is read safely and gives 0644.
 */
#include "platform/file/content_mode.h"

#include <cstring>

namespace platform {

bool StartsAsProgram(std::span<const uint8_t> head) {
    static constexpr uint8_t kElf[] = {0x7f, 'E', 'L', 'F'};
    const bool elf = head.size() >= sizeof kElf && std::memcmp(head.data(), kElf, sizeof kElf) == 0;
    const bool script = head.size() >= 2 && head[0] == '#' && head[1] == '!';
    return elf || script;
}

mode_t ModeForContents(std::span<const uint8_t> head) {
    return StartsAsProgram(head) ? 0755 : 0644;
}

}  // namespace platform
