/*
 * Overwrites the oldest sample in a ring and sums the filled part afresh, so rounding errors don't
 * build up.
 */
#include "url/running_average.h"

#include <algorithm>

namespace Zelvarn::URL {

void RunningAverage::Add(double sample) {
    samples[count % capacity] = sample;
    ++count;
    uint32_t used = std::min(count, capacity);
    double sum = 0.0;
    for (uint32_t i = 0; i < used; ++i) sum += samples[i];
    average = sum / used;
}

}  // namespace Zelvarn::URL
