/*
 * Answers the platform's processor queries from plain fields that a test fills in. The functions
 * in kSources capture nothing, so they find the object through Current(), which the constructor
 * sets before installing the table and the destructor clears after removing it. Pinning a thread
 * only changes threadCpus and is noted in pins; a later CPUID query of leaf 1 looks at threadCpus
 * to choose the APIC id. One object at a time, and no locking.
 */
#pragma once

#include <map>
#include <span>
#include <utility>
#include <vector>

#include "platform/cpu/cpu.h"

namespace zvtest {

// Replaces the processor sources while it lives. Leaf 1 answers the initial APIC id of the
// processor the calling thread is pinned to (bits 24-31 of EBX) when apicIds names it.
class FakeCpu {
  public:
    FakeCpu() {
        Current() = this;
        platform::SetCpuSources(&kSources);
    }
    ~FakeCpu() {
        platform::SetCpuSources(nullptr);
        Current() = nullptr;
    }
    FakeCpu(const FakeCpu&) = delete;
    FakeCpu& operator=(const FakeCpu&) = delete;

    // Setting the same leaf and subleaf again replaces the earlier registers.
    void SetLeaf(uint32_t leaf, platform::CpuidRegisters registers, uint32_t subleaf = 0) {
        leaves[{leaf, subleaf}] = registers;
    }
    // Processors 0..count-1 for the system, the process and the thread.
    void SetProcessors(uint32_t count) {
        configured = count;
        systemCpus.clear();
        for (uint32_t cpu = 0; cpu < count; ++cpu) systemCpus.push_back(cpu);
        // Overwrites an earlier pin as well, but leaves pins, topology and apicIds as they were.
        processCpus = threadCpus = systemCpus;
    }

    uint32_t configured = 1;
    std::vector<platform::CpuTopologyEntry> topology;  // empty: unknown
    bool hasCpuid = true;
    std::map<std::pair<uint32_t, uint32_t>, platform::CpuidRegisters> leaves;
    // Keyed by processor number; the value is the APIC id, of which only the low 8 bits fit into
    // EBX.
    std::map<uint32_t, uint32_t> apicIds;
    std::vector<uint32_t> processCpus{0}, systemCpus{0}, threadCpus{0};
    std::vector<std::vector<uint32_t>> pins;  // every affinity the thread was given

  private:
    // A static inside a function lets the header be included in several files without a separate
    // definition of the pointer.
    static FakeCpu*& Current() {
        static FakeCpu* current = nullptr;
        return current;
    }

    static constexpr platform::CpuSources kSources = {
        [] { return Current()->configured; },
        [](std::vector<platform::CpuTopologyEntry>* entries) {
            *entries = Current()->topology;
            // An empty topology is reported as a failed query.
            return !entries->empty();
        },
        [](uint32_t leaf, uint32_t subleaf, platform::CpuidRegisters* out) {
            FakeCpu* fake = Current();
            if (!fake->hasCpuid) return false;
            // A leaf that was not set still succeeds, with all registers zero; only hasCpuid false
            // makes the query fail.
            auto it = fake->leaves.find({leaf, subleaf});
            *out = it == fake->leaves.end() ? platform::CpuidRegisters{} : it->second;
            // Only a thread pinned to exactly one processor has a definite APIC id. With id 5, an
            // EBX of 0x00100800 becomes 0x05100800; otherwise the registers stay as set.
            if (leaf == 1 && fake->threadCpus.size() == 1) {
                auto apic = fake->apicIds.find(fake->threadCpus.front());
                if (apic != fake->apicIds.end())
                    out->ebx = (out->ebx & 0x00FFFFFF) | (apic->second << 24);
            }
            return true;
        },
        [](std::vector<uint32_t>* cpus) {
            *cpus = Current()->processCpus;
            return true;
        },
        [](std::vector<uint32_t>* cpus) {
            *cpus = Current()->systemCpus;
            return true;
        },
        [](std::vector<uint32_t>* cpus) {
            *cpus = Current()->threadCpus;
            return true;
        },
        [](std::span<const uint32_t> cpus) {
            FakeCpu* fake = Current();
            // Each pin is accepted, even to processors outside systemCpus, and the thread query
            // reports it from then on.
            fake->threadCpus.assign(cpus.begin(), cpus.end());
            fake->pins.push_back(fake->threadCpus);
            return true;
        },
    };
};

}  // namespace zvtest
