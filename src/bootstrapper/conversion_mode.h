#pragma once

namespace Bootstrapper {

// The process-wide conversion flag: the settings have a "game_map", so this copy converts an
// installed game for one of several games. Set while the options are read.
bool IsConversionMode();
void SetConversionMode(bool on);

}  // namespace Bootstrapper
