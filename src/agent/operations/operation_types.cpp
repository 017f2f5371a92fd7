/*
 * Maps operation texts to AgentOpType values by a front-to-back search of a constant table.
 */
#include "agent/operations/operation_types.h"

namespace Agent {

AgentOpType ParseOperationType(std::string_view text) {
    struct Entry {
        std::string_view text;
        AgentOpType type;
    };
    // Texts may share a type: "install" and "update" both give kOpInstall.
    static constexpr Entry kTypes[] = {
        {"install", kOpInstall},          {"update", kOpInstall},
        {"version", kOpVersion},          {"gamesession", kOpLaunch},
        {"repair", kOpRepair},            {"uninstall", kOpUninstall},
        {"delinstallres", kOpDeleteInstallResource},
        {"backfill", kOpBackfill},        {"move", kOpMove},
        {"modify", kOpModify},            {"createshortcut", kOpCreateShortcut},
    };
    for (const Entry& entry : kTypes)
        if (entry.text == text) return entry.type;
    // Empty or unknown text is no error; it falls through the loop to kOpOther.
    return kOpOther;
}

}  // namespace Agent
