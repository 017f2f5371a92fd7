/*
 * Checks the CPU list parser, the topology reader and the table of processor sources. The parser
 * runs on literal text and the topology reader on a temporary tree laid out like sysfs, so neither
 * depends on the machine, while the test of the real sources asks the running system. The last
 * test swaps the process-wide table and puts the real one back before it ends, so tests that run
 * after it read the real sources again.
 */
#include "platform/cpu/cpu.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace platform {
namespace {

TEST(ParseCpuList, RangesAndSingles) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<uint32_t> cpus;
    } cases[] = {
        {"0\n", true, {0}}, {"0-3", true, {0, 1, 2, 3}}, {"0-1,4,6-7\n", true, {0, 1, 4, 6, 7}},
        {"", false, {}},    {"3-1", false, {}},          {"0,,1", false, {}},
        {"a-b", false, {}}, {"-1", false, {}},           {"0-", false, {}},
    };
    for (const Case& c : cases) {
        // The stale 99 shows that a successful parse replaces the old contents: "0-3" must leave
        // exactly {0, 1, 2, 3}. After a failure the contents are not checked.
        std::vector<uint32_t> cpus{99};
        EXPECT_EQ(ParseCpuList(c.text, &cpus), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(cpus, c.cpus) << c.text;
        }
    }
}

void WriteCpu(const zvtest::TempDir& root, const std::string& cpu, const std::string& package,
              const std::string& core) {
    zvtest::WriteFile(root / (cpu + "/topology/physical_package_id"), package);
    zvtest::WriteFile(root / (cpu + "/topology/core_id"), core);
}

TEST(ReadCpuTopology, ReadsEveryProcessorInOrderAndSkipsBadOnes) {
    zvtest::TempDir root;
    WriteCpu(root, "cpu0", "0\n", "0\n");
    WriteCpu(root, "cpu1", "0\n", "1\n");
    // Sorted as text, cpu10 would come before cpu2; the expected order below is by number.
    WriteCpu(root, "cpu10", "1\n", "0\n");
    // Same package and core as cpu0, as with two hardware threads of one core; both must stay
    // separate entries.
    WriteCpu(root, "cpu2", "0\n", "0\n");
    WriteCpu(root, "cpu3", "-1\n", "0\n");                     // no package id
    WriteCpu(root, "cpu4", "0\n", "zero\n");                   // garbled
    zvtest::WriteFile(root / "cpu5/online", "0\n");            // offline: no topology folder
    zvtest::WriteFile(root / "cpu6/topology/core_id", "2\n");  // half a topology
    // Both files are valid here, so only the folder's name can rule it out.
    WriteCpu(root, "cpufreq", "0\n", "0\n");                   // not a processor
    zvtest::WriteFile(root / "online", "0-10\n");

    std::vector<CpuTopologyEntry> entries;
    ASSERT_TRUE(ReadCpuTopology(root.str(), &entries));
    // Fatal on a mismatch, because the loop below indexes the four expected rows by the number of
    // entries.
    ASSERT_EQ(entries.size(), 4u);
    const uint32_t expected[][3] = {{0, 0, 0}, {1, 0, 1}, {2, 0, 0}, {10, 1, 0}};
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].cpu, expected[i][0]) << i;
        EXPECT_EQ(entries[i].package, expected[i][1]) << i;
        EXPECT_EQ(entries[i].core, expected[i][2]) << i;
    }
}

TEST(ReadCpuTopology, FalseWithoutProcessors) {
    zvtest::TempDir root;
    std::vector<CpuTopologyEntry> entries;
    // First a folder that exists but is empty, then one that does not exist.
    EXPECT_FALSE(ReadCpuTopology(root.str(), &entries));
    EXPECT_FALSE(ReadCpuTopology((root / "missing").string(), &entries));
}

TEST(RealCpuSources, DescribeThisMachine) {
    const CpuSources& real = RealCpuSources();
    EXPECT_GE(real.configuredProcessorCount(), 1u);
    std::vector<uint32_t> process, thread;
    ASSERT_TRUE(real.processAffinity(&process));
    ASSERT_TRUE(real.threadAffinity(&thread));
    EXPECT_FALSE(process.empty());
    // Pinning to one allowed processor and back.
    ASSERT_TRUE(real.setThreadAffinity(std::span<const uint32_t>(&thread.front(), 1)));
    std::vector<uint32_t> pinned;
    ASSERT_TRUE(real.threadAffinity(&pinned));
    EXPECT_EQ(pinned, std::vector<uint32_t>{thread.front()});
    // Gives the thread its former processors back; otherwise the tests after this one would run
    // confined to a single processor.
    ASSERT_TRUE(real.setThreadAffinity(thread));
#if defined(__x86_64__)
    CpuidRegisters leaf0{};
    EXPECT_TRUE(real.cpuid(0, 0, &leaf0));
    // Leaf 0 returns the highest basic leaf in eax.
    EXPECT_GE(leaf0.eax, 1u);
#endif
}

TEST(CpuSources, TestSourcesReplaceTheRealOnes) {
    // Starts from a full copy, so the pointers that are not replaced still work. The copy is a
    // local, so it has to be uninstalled before the test returns.
    CpuSources fake = RealCpuSources();
    fake.configuredProcessorCount = [] { return 77u; };
    SetCpuSources(&fake);
    EXPECT_EQ(CurrentCpuSources().configuredProcessorCount(), 77u);
    SetCpuSources(nullptr);
    // Compares addresses: the real table itself must be back, not just an equal one.
    EXPECT_EQ(&CurrentCpuSources(), &RealCpuSources());
}

}  // namespace
}  // namespace platform
