/*
 * Counts logical processors, cores and packages and keeps the numbers in three atomics that
 * GetProcessorInfo reads. DetectProcessor sets the first two from the configured count and CPUID;
 * QueryLogicalProcessors replaces all three from the system's topology, so the later call decides.
 * The values are stored one at a time, and a reader during an update can see a mix.
 */
#include "core/sync/processor_info.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "platform/cpu/cpu.h"

namespace Zelvarn::System {
namespace {

constinit std::atomic<uint32_t> g_logical{0};
constinit std::atomic<uint32_t> g_cores{1};
constinit std::atomic<uint32_t> g_packages{1};

platform::CpuidRegisters Leaf(uint32_t leaf) {
    platform::CpuidRegisters registers{};
    // A leaf that cannot be read counts as all zeros.
    if (!platform::CurrentCpuSources().cpuid(leaf, 0, &registers)) return {};
    return registers;
}

// Bits an APIC id field needs for count values: the next power of two at or above it.
uint32_t FieldBits(uint32_t count) {
    // For 6 this gives 3, as 4 is too small and 8 is enough; for 1 it gives 0. The limit of 31
    // keeps the shift defined.
    uint32_t bits = 0;
    while (bits < 31 && (1u << bits) < count) ++bits;
    return bits;
}

// Runs on each processor in turn, splits its APIC id into package, core and thread fields and
// counts the distinct package and core pairs. Gives 1 when the process may not use every
// processor, since the count would be incomplete.
uint32_t CountCoresByAffinity(const platform::CpuidRegisters& leaf1,
                              const platform::CpuidRegisters& leaf4) {
    const platform::CpuSources& cpu = platform::CurrentCpuSources();
    std::vector<uint32_t> process, system, saved;
    if (!cpu.processAffinity(&process) || !cpu.systemAffinity(&system) || process != system)
        return 1;

    const uint32_t logicalPerPackage = std::max<uint32_t>(1, (leaf1.ebx >> 16) & 0xFF);
    // The field holds the number of cores less one.
    const uint32_t coresPerPackage = (leaf4.eax >> 26) + 1;
    const uint32_t threadBits =
        FieldBits(std::max<uint32_t>(1, logicalPerPackage / coresPerPackage));
    // With 16 logical processors and 8 cores there is 1 thread bit and 3 core bits: APIC id 22
    // (10110) is core 3 of package 1.
    const uint32_t coreBits = FieldBits(coresPerPackage);

    // The loop binds the calling thread to one processor after another, because CPUID answers for
    // the processor it runs on; the old binding is put back afterwards.
    const bool restore = cpu.threadAffinity(&saved);
    std::set<std::pair<uint32_t, uint32_t>> cores;
    for (uint32_t processor : system) {
        if (!cpu.setThreadAffinity(std::span<const uint32_t>(&processor, 1))) continue;
        const uint32_t apic = Leaf(1).ebx >> 24;
        const uint32_t core = (apic >> threadBits) & ((1u << coreBits) - 1);
        const uint32_t package =
            (threadBits + coreBits) >= 32 ? 0 : apic >> (threadBits + coreBits);
        cores.insert({package, core});
    }
    if (restore) cpu.setThreadAffinity(saved);
    return cores.empty() ? 1 : static_cast<uint32_t>(cores.size());
}

}  // namespace

ProcessorInfo GetProcessorInfo() {
    return ProcessorInfo{g_logical.load(), g_cores.load(), g_packages.load()};
}

uint32_t GetSystemProcessorCount() {
    return std::max<uint32_t>(1, platform::CurrentCpuSources().configuredProcessorCount());
}

bool QueryLogicalProcessors() {
    std::vector<platform::CpuTopologyEntry> entries;
    if (!platform::CurrentCpuSources().readTopology(&entries) || entries.empty()) return false;
    std::set<std::pair<uint32_t, uint32_t>> cores;
    std::set<uint32_t> packages;
    for (const platform::CpuTopologyEntry& entry : entries) {
        // Paired with the package, as core numbers may repeat from one package to the next.
        cores.insert({entry.package, entry.core});
        packages.insert(entry.package);
    }
    g_logical.store(static_cast<uint32_t>(entries.size()));
    g_cores.store(static_cast<uint32_t>(cores.size()));
    g_packages.store(std::max<uint32_t>(1, static_cast<uint32_t>(packages.size())));
    return true;
}

uint32_t GetProcessorCount() {
    const uint32_t system = GetSystemProcessorCount();
    if (!QueryLogicalProcessors()) return system;
    // Also refreshes the stored counts through the query above.
    return std::max(system, g_logical.load());
}

void DetectProcessor() {
    // Stored first, so that the early returns below leave usable values.
    g_logical.store(GetSystemProcessorCount());
    g_cores.store(1);

    platform::CpuidRegisters leaf0{};
    if (!platform::CurrentCpuSources().cpuid(0, 0, &leaf0)) return;
    char vendor[13] = {};
    // The vendor text is spread over EBX, EDX and ECX in that order; the thirteenth byte stays 0
    // and ends it for strcmp.
    std::memcpy(vendor, &leaf0.ebx, 4);
    std::memcpy(vendor + 4, &leaf0.edx, 4);
    std::memcpy(vendor + 8, &leaf0.ecx, 4);
    const uint32_t maxLeaf = leaf0.eax;

    const uint32_t maxExtended = Leaf(0x80000000).eax;
    if (maxExtended <= 0x80000000) return;  // no extended leaves
    const platform::CpuidRegisters leaf4 = maxLeaf >= 4 ? Leaf(4) : platform::CpuidRegisters{};
    const platform::CpuidRegisters leaf1 = Leaf(1);
    const platform::CpuidRegisters leaf8 =
        maxExtended >= 0x80000008 ? Leaf(0x80000008) : platform::CpuidRegisters{};

    uint32_t cores = 1;
    if (std::strcmp(vendor, "GenuineIntel") == 0) {
        // A zero field means one core, so the thread need not be moved around.
        if (maxLeaf > 3 && (leaf4.eax >> 26) != 0) cores = CountCoresByAffinity(leaf1, leaf4);
    } else if (std::strcmp(vendor, "AuthenticAMD") == 0) {
        // Also stored less one: 7 means 8 cores.
        if ((leaf8.ecx & 0xFF) != 0) cores = (leaf8.ecx & 0xFF) + 1;
    }
    g_cores.store(cores);
}

}  // namespace Zelvarn::System
