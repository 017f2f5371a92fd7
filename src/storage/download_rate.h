#pragma once

#include <cstdint>

// Counts downloaded bytes and tells the recent rate.
namespace Zelvarn::Streaming {

void ResetDownloadRate();
void AddDownloadedBytes(uint64_t count);
// Bytes per second between the oldest and the newest of the last samples.
uint64_t GetDownloadRate();

}  // namespace Zelvarn::Streaming
