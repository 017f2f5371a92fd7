#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/records/json_readers.h"
#include "core/util/ref_counted.h"
#include "json/elements.h"

namespace Agent {

// One progress record of an install, update or backfill.
class InstallProgressInfo : public Zelvarn::Lock::RefCounted {
  public:
    uint32_t state = 0;
    uint32_t error = 0;
    StringMap errorDetails;
    double progress = 0;
    double playableProgress = 0;
    uint32_t timePlayable = 0;
    uint32_t timeComplete = 0;
    uint32_t downloadRate = 0;
    int64_t downloadRemaining = 0;
    std::string errorMessage;
    std::vector<double> thresholds;
    bool paused = false;
    bool updateApplied = false;
    bool criticalUpdate = false;
    int64_t size = 0;
    std::vector<int64_t> downloadTotal;
    std::vector<int64_t> downloadCurrent;
    std::vector<int64_t> updateTotal;
    std::vector<int64_t> updateCurrent;
    uint32_t previousError = 0;  // error before the latest parse

    // Writes each present member of the right kind that differs; answers whether any did.
    static bool Parse(const json::Object& object, InstallProgressInfo& info);
};

}  // namespace Agent
