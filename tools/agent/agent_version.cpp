#include "agent_version.h"

#include "platform/version/fixed_file_info.h"

namespace agent {

std::string AgentVersionText(const std::string& program) {
    // The block the build put into this program, read back the way the setup reads it.
    platform::version::FixedFileInfo block;
    if (!platform::version::ReadFixedFileInfo(program, &block)) return "0.0.0.0";
    uint32_t ms = block.fileVersionMS, ls = block.fileVersionLS;
    return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xffff) + "." +
           std::to_string(ls >> 16) + "." + std::to_string(ls & 0xffff);
}

}  // namespace agent
