#pragma once

#include <cstdint>

// The kinds of work the agent does for a game, as the events report them.
namespace Agent {

enum AgentOpType : int32_t {
    kOpOther = 0,
    kOpInstall = 1,  // install or update
    kOpVersion = 2,
    kOpLaunch = 3,  // a game session
    kOpRepair = 4,
    kOpUninstall = 5,
    kOpDeleteInstallResource = 6,
    kOpBackfill = 7,
    kOpMove = 8,
    kOpModify = 9,
    kOpRegister = 10,
    kOpCreateShortcut = 11,
};

enum OperationStatus : int32_t {
    kStatusFinished = 0,  // idle and not paused
    kStatusInProgress = 1,
    kStatusPaused = 2,
};

enum InstallType : int32_t {
    kInstallDownload = 0,  // dataset "torrent"
    kInstallDisc = 1,      // dataset "disk"
};

}  // namespace Agent
