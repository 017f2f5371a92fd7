#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The processor facts the core reads from the system: counts, topology, cpuid and affinity.
namespace platform {

struct CpuidRegisters {
    uint32_t eax, ebx, ecx, edx;
};

struct CpuTopologyEntry {
    uint32_t cpu;
    uint32_t package;
    uint32_t core;  // core id within the package
};

// Every source is a plain function pointer so that a test can replace any one of them.
struct CpuSources {
    // Processors the system has configured; 0 when unknown.
    uint32_t (*configuredProcessorCount)();
    // One entry per processor whose topology is known; false when none is.
    bool (*readTopology)(std::vector<CpuTopologyEntry>* entries);
    // The cpuid leaf; false where there is no cpuid.
    bool (*cpuid)(uint32_t leaf, uint32_t subleaf, CpuidRegisters* out);
    // The processors the process may run on, and all processors of the system, in order.
    bool (*processAffinity)(std::vector<uint32_t>* cpus);
    bool (*systemAffinity)(std::vector<uint32_t>* cpus);
    // The calling thread's processors; setting them also yields, so the thread moves there.
    bool (*threadAffinity)(std::vector<uint32_t>* cpus);
    bool (*setThreadAffinity)(std::span<const uint32_t> cpus);
};

// Reads <root>/cpuN/topology/{physical_package_id,core_id}; processors whose files are missing
// or unreadable are skipped. False when no processor could be read.
bool ReadCpuTopology(const std::string& root, std::vector<CpuTopologyEntry>* entries);

// Parses a sysfs CPU list ("0-3,8,10-11"); false on malformed text.
bool ParseCpuList(const std::string& text, std::vector<uint32_t>* cpus);

// sysconf, /sys/devices/system/cpu, the cpuid instruction, sched_getaffinity and
// pthread_setaffinity_np.
const CpuSources& RealCpuSources();

// The sources in use: the real ones unless a test installed others.
const CpuSources& CurrentCpuSources();

// Installs other sources (kept by the caller while installed); null restores the real ones.
// Meant for tests, at points where no other thread reads them.
void SetCpuSources(const CpuSources* sources);

}  // namespace platform
