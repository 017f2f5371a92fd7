/*
 * Answers questions about the processors (count, topology, CPUID, affinity) from sysfs, sysconf,
 * the cpuid instruction and the scheduler calls. The Real functions fill one constant table, which
 * callers reach through an atomic pointer that can be switched to another table. Both sysfs
 * parsers rest on ParseNumber, whose strictness decides which list items and which directory names
 * are accepted. Affinity masks are sized at run time and turned into plain lists of CPU numbers.
 */
#include "platform/cpu/cpu.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace platform {
namespace {

constexpr const char kSysfsCpuRoot[] = "/sys/devices/system/cpu";

// A decimal number followed by nothing but white space.
bool ParseNumber(const std::string& text, uint32_t* value) {
    size_t i = 0;
    uint64_t number = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        number = number * 10 + static_cast<unsigned>(text[i] - '0');
        // Checked after every digit, so the 64-bit number cannot overflow however long the text
        // is; 4294967296 is refused.
        if (number > UINT32_MAX) return false;
        ++i;
    }
    // At least one digit must come first, so an empty text, "-1" and " 3" all fail.
    if (i == 0) return false;
    for (; i < text.size(); ++i) {
        if (!std::isspace(static_cast<unsigned char>(text[i]))) return false;
    }
    *value = static_cast<uint32_t>(number);
    return true;
}

bool ReadNumberFile(const std::filesystem::path& path, uint32_t* value) {
    std::ifstream file(path);
    if (!file) return false;
    std::string text(64, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets the stream's fail bit, yet gcount still tells how much
    // arrived. "12\n" leaves three characters, and ParseNumber accepts the newline.
    text.resize(static_cast<size_t>(file.gcount()));
    return ParseNumber(text, value);
}

uint32_t RealConfiguredCount() {
    const long count = sysconf(_SC_NPROCESSORS_CONF);
    return count > 0 ? static_cast<uint32_t>(count) : 0;
}

bool RealReadTopology(std::vector<CpuTopologyEntry>* entries) {
    return ReadCpuTopology(kSysfsCpuRoot, entries);
}

bool RealCpuid(uint32_t leaf, uint32_t subleaf, CpuidRegisters* out) {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Fails when the leaf is above the highest one the processor supports, and out is then left
    // untouched.
    if (!__get_cpuid_count(leaf, subleaf, &a, &b, &c, &d)) return false;
    *out = CpuidRegisters{a, b, c, d};
    return true;
#else
    (void)leaf;
    (void)subleaf;
    (void)out;
    return false;
#endif
}

// Room for every configured processor, and at least the kernel's usual 1,024.
size_t MaskCpus() {
    // The kernel refuses to report an affinity into a mask smaller than its own, so the size must
    // not be cut to the CPUs in use. The floor also covers a configured count of 0, which stands
    // for a failed sysconf.
    return std::max<size_t>(1024, RealConfiguredCount());
}

struct CpuSetDeleter {
    void operator()(cpu_set_t* set) const { CPU_FREE(set); }
};
using CpuSet = std::unique_ptr<cpu_set_t, CpuSetDeleter>;

void ListSet(const cpu_set_t* set, size_t bytes, size_t cpus, std::vector<uint32_t>* out) {
    out->clear();
    for (size_t cpu = 0; cpu < cpus; ++cpu) {
        if (CPU_ISSET_S(cpu, bytes, set)) out->push_back(static_cast<uint32_t>(cpu));
    }
}

bool RealProcessAffinity(std::vector<uint32_t>* cpus) {
    const size_t count = MaskCpus();
    CpuSet set(CPU_ALLOC(count));
    // The size in bytes, rounded up to whole mask words: 1,024 CPUs take 128 bytes. The _S macros
    // and the system calls need this value, not the CPU count.
    const size_t bytes = CPU_ALLOC_SIZE(count);
    // Linux keeps affinity per thread; passing the process id reads the mask of the main thread.
    if (!set || sched_getaffinity(getpid(), bytes, set.get()) != 0) return false;
    ListSet(set.get(), bytes, count, cpus);
    return true;
}

bool RealSystemAffinity(std::vector<uint32_t>* cpus) {
    std::ifstream file(std::string(kSysfsCpuRoot) + "/online");
    std::string text;
    // The kernel's list may have gaps, such as "0-3,8". If it cannot be read or parsed, the
    // fallback knows only how many CPUs are online and numbers them from 0.
    if (file && std::getline(file, text) && ParseCpuList(text, cpus)) return true;
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (online <= 0) return false;
    cpus->clear();
    for (long cpu = 0; cpu < online; ++cpu) cpus->push_back(static_cast<uint32_t>(cpu));
    return true;
}

bool RealThreadAffinity(std::vector<uint32_t>* cpus) {
    const size_t count = MaskCpus();
    CpuSet set(CPU_ALLOC(count));
    const size_t bytes = CPU_ALLOC_SIZE(count);
    if (!set || pthread_getaffinity_np(pthread_self(), bytes, set.get()) != 0) return false;
    ListSet(set.get(), bytes, count, cpus);
    return true;
}

bool RealSetThreadAffinity(std::span<const uint32_t> cpus) {
    const size_t count = MaskCpus();
    CpuSet set(CPU_ALLOC(count));
    const size_t bytes = CPU_ALLOC_SIZE(count);
    if (!set) return false;
    CPU_ZERO_S(bytes, set.get());
    for (uint32_t cpu : cpus) {
        // CPU_SET_S ignores a number beyond the mask, which would quietly drop that CPU. Refusing
        // here, before the mask is applied, leaves the thread's affinity as it was.
        if (cpu >= count) return false;
        CPU_SET_S(cpu, bytes, set.get());
    }
    if (pthread_setaffinity_np(pthread_self(), bytes, set.get()) != 0) return false;
    sched_yield();
    return true;
}

constexpr CpuSources kRealSources = {
    &RealConfiguredCount,   &RealReadTopology,   &RealCpuid,
    &RealProcessAffinity,   &RealSystemAffinity, &RealThreadAffinity,
    &RealSetThreadAffinity,
};

// Initialized at compile time, so static constructors in other source files can already use the
// sources.
constinit std::atomic<const CpuSources*> g_sources{&kRealSources};

}  // namespace

// Expands a kernel CPU list: "0-3,8\n" gives 0, 1, 2, 3, 8. The numbers are gathered in a local
// list, so cpus is unchanged on failure. Order and duplicates are kept as written.
bool ParseCpuList(const std::string& text, std::vector<uint32_t>* cpus) {
    std::vector<uint32_t> result;
    size_t pos = 0;
    std::string body = text;
    while (!body.empty() && std::isspace(static_cast<unsigned char>(body.back()))) body.pop_back();
    if (body.empty()) return false;
    // The comparison includes the end so that a trailing comma yields one more, empty item, which
    // ParseNumber refuses. After the last real item pos is size + 1 and the loop stops.
    while (pos <= body.size()) {
        const size_t comma = std::min(body.find(',', pos), body.size());
        const std::string item = body.substr(pos, comma - pos);
        // ParseNumber tolerates white space after a number, so the range branch checks the part
        // before the dash itself; otherwise "0 -3" would pass.
        const size_t dash = item.find('-');
        uint32_t first = 0, last = 0;
        if (dash == std::string::npos) {
            if (!ParseNumber(item, &first)) return false;
            last = first;
        } else if (!ParseNumber(item.substr(0, dash), &first) ||
                   !ParseNumber(item.substr(dash + 1), &last) || last < first ||
                   item.substr(0, dash).find_first_of(" \t\n") != std::string::npos) {
            return false;
        }
        // last is not below first here, so the unsigned difference cannot wrap. The limit bounds
        // the memory one item can take: 0-65535 passes, 0-65536 does not.
        if (last - first > 65535) return false;  // no machine has that many
        // The 64-bit counter lets a range ending at 4294967295 finish; a 32-bit one would wrap to
        // 0 and never end.
        for (uint64_t cpu = first; cpu <= last; ++cpu) result.push_back(static_cast<uint32_t>(cpu));
        pos = comma + 1;
    }
    *cpus = std::move(result);
    return true;
}

bool ReadCpuTopology(const std::string& root, std::vector<CpuTopologyEntry>* entries) {
    namespace fs = std::filesystem;
    entries->clear();
    std::error_code error;
    // The error_code overloads do not throw on a file system error. A missing root ends the loop
    // at once, and the empty list then makes the result false.
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        uint32_t cpu = 0;
        // Only "cpu" followed by a number counts, so siblings such as "cpufreq" and "cpuidle" are
        // skipped.
        if (name.size() < 4 || name.compare(0, 3, "cpu") != 0 || !ParseNumber(name.substr(3), &cpu))
            continue;
        const fs::path topology = it->path() / "topology";
        CpuTopologyEntry entry{cpu, 0, 0};
        // A CPU whose package or core number cannot be read is left out, and the others are still
        // listed.
        if (!ReadNumberFile(topology / "physical_package_id", &entry.package) ||
            !ReadNumberFile(topology / "core_id", &entry.core))
            continue;
        entries->push_back(entry);
    }
    // Directory order is unspecified. Sorting by number, not by name, puts cpu9 before cpu10.
    std::sort(entries->begin(), entries->end(),
              [](const CpuTopologyEntry& a, const CpuTopologyEntry& b) { return a.cpu < b.cpu; });
    return !entries->empty();
}

const CpuSources& RealCpuSources() {
    return kRealSources;
}

const CpuSources& CurrentCpuSources() {
    return *g_sources.load(std::memory_order_acquire);
}

void SetCpuSources(const CpuSources* sources) {
    // Null becomes the real table, so CurrentCpuSources always has something to dereference. Only
    // the pointer is stored, so the caller's table must outlive its use.
    g_sources.store(sources ? sources : &kRealSources, std::memory_order_release);
}

}  // namespace platform
