#pragma once

#include <cstdint>

namespace Zelvarn::URL {

// The mean of the last (up to) 20 samples.
struct RunningAverage {
    static constexpr uint32_t kCapacity = 20;

    uint32_t capacity = kCapacity;
    uint32_t count = 0;  // samples added so far
    double samples[kCapacity] = {};
    double average = 0.0;

    void Add(double sample);
};

}  // namespace Zelvarn::URL
