#pragma once

#include <cstdint>

// Processor counts. The thread layer validates affinity requests against GetProcessorCount;
// the archive library records the core count.
namespace Zelvarn::System {

// Process-wide, filled on demand.
struct ProcessorInfo {
    uint32_t logicalCount;  // 0 until known
    uint32_t coreCount;     // 1 until known
    uint32_t packageCount;  // at least 1
};

ProcessorInfo GetProcessorInfo();

// The system's number of processors, at least 1.
uint32_t GetSystemProcessorCount();

// Reads the processor topology and stores the logical, core and package counts; false (nothing
// stored) when the topology cannot be read.
bool QueryLogicalProcessors();

// The larger of GetSystemProcessorCount and the logical count that QueryLogicalProcessors finds
// (read again on every call).
uint32_t GetProcessorCount();

// Finds the core count from the processor's identification (cpuid) and, on a multi-core Intel
// processor, by pinning the calling thread to each processor in turn; stores the processor
// count and the core count. Must not run while the calling thread's affinity matters to anyone.
void DetectProcessor();

}  // namespace Zelvarn::System
