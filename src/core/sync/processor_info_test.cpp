/*
 * Checks the processor counts against a FakeCpu that scripts the configured count, the topology
 * entries, the cpuid leaves and the APIC ids. Each test builds its own fake and fills it before it
 * calls the functions. VendorLeaf and FakeIntel prepare the cpuid answers, which the table in
 * CoreCountByVendor then varies. What a call stored is read back through GetProcessorInfo.
 */
#include "core/sync/processor_info.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/cpu_fake.h"

namespace Zelvarn::System {
namespace {

// Cpuid leaf 0 gives the highest basic leaf in eax and the vendor text in ebx, edx and ecx, in
// that order: "GenuineIntel" is split into "Genu", "ineI" and "ntel". The vendor must have at
// least 12 characters, since 12 bytes are copied.
platform::CpuidRegisters VendorLeaf(uint32_t maxLeaf, const char* vendor) {
    platform::CpuidRegisters leaf{maxLeaf, 0, 0, 0};
    std::memcpy(&leaf.ebx, vendor, 4);
    std::memcpy(&leaf.edx, vendor + 4, 4);
    std::memcpy(&leaf.ecx, vendor + 8, 4);
    return leaf;
}

TEST(GetProcessorCount, LargerOfSystemAndLogicalCount) {
    zvtest::FakeCpu fake;
    struct Case {
        uint32_t configured;
        uint32_t logical;  // topology entries; 0 = none known
        uint32_t count;
    } cases[] = {{4, 8, 8}, {8, 4, 8}, {0, 0, 1}, {2, 0, 2}, {80, 80, 80}, {64, 96, 96}};
    for (const Case& c : cases) {
        fake.configured = c.configured;
        fake.topology.clear();
        // An entry is processor, package and core, so cpu / 2 puts two threads on each core. Eight
        // entries make 4 cores, yet 8 is expected because logical processors count here.
        for (uint32_t cpu = 0; cpu < c.logical; ++cpu) fake.topology.push_back({cpu, 0, cpu / 2});
        EXPECT_EQ(GetProcessorCount(), c.count) << c.configured << " " << c.logical;
    }
    // Read again on every call.
    fake.topology = {{0, 0, 0}, {1, 0, 0}, {2, 0, 1}, {3, 0, 1}, {4, 1, 0}, {5, 1, 0}};
    // With only 1 configured, the 6 has to come from the new topology and not from the 96 entries
    // of the last case.
    fake.configured = 1;
    EXPECT_EQ(GetProcessorCount(), 6u);
}

TEST(QueryLogicalProcessors, CountsLogicalCoresAndPackages) {
    zvtest::FakeCpu fake;
    EXPECT_FALSE(QueryLogicalProcessors());
    // Two packages; core ids repeat across packages.
    fake.topology = {{0, 0, 0}, {1, 0, 0}, {2, 0, 1}, {3, 0, 1}, {4, 1, 0}, {5, 1, 1}};
    ASSERT_TRUE(QueryLogicalProcessors());
    const ProcessorInfo info = GetProcessorInfo();
    EXPECT_EQ(info.logicalCount, 6u);
    // Package and core id together identify a core: (0,0), (0,1), (1,0) and (1,1) make 4, while
    // the core ids alone would make 2.
    EXPECT_EQ(info.coreCount, 4u);
    EXPECT_EQ(info.packageCount, 2u);
}

// An Intel processor with four logical processors in one package: two cores with two threads each.
void FakeIntel(zvtest::FakeCpu& fake, uint32_t logicalPerPackage, uint32_t coresMinusOne) {
    fake.SetProcessors(4);
    fake.SetLeaf(0, VendorLeaf(11, "GenuineIntel"));
    fake.SetLeaf(0x80000000, {0x80000008, 0, 0, 0});
    // Leaf 1 holds the logical processors per package from ebx bit 16, and leaf 4 the cores per
    // package minus one from eax bit 26. With 4 and 1 that is 4 / 2 = 2 threads per core, so APIC
    // ids 0 and 1 share a core, as do 2 and 3.
    fake.SetLeaf(1, {0, logicalPerPackage << 16, 0, 0});
    fake.SetLeaf(4, {coresMinusOne << 26, 0, 0, 0});
    fake.apicIds = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
}

TEST(DetectProcessor, CoreCountByVendor) {
    struct Case {
        const char* what;
        void (*setUp)(zvtest::FakeCpu&);
        uint32_t cores;
    } cases[] = {
        {"intel by affinity", [](zvtest::FakeCpu& f) { FakeIntel(f, 4, 1); }, 2},
        {"intel, one core per package", [](zvtest::FakeCpu& f) { FakeIntel(f, 4, 0); }, 1},
        {"intel, max leaf 3",
         [](zvtest::FakeCpu& f) {
             FakeIntel(f, 4, 1);
             // Leaf 4 lies above the highest leaf reported here, so the core field set by
             // FakeIntel must not be used.
             f.SetLeaf(0, VendorLeaf(3, "GenuineIntel"));
         },
         1},
        {"intel, process narrowed",
         [](zvtest::FakeCpu& f) {
             FakeIntel(f, 4, 1);
             f.processCpus = {0, 1};
         },
         1},
        {"intel, fields of 0",
         [](zvtest::FakeCpu& f) {
             FakeIntel(f, 0, 1);
             f.apicIds = {{0, 0}, {1, 0}, {2, 0}, {3, 0}};
         },
         1},
        {"intel, two packages",
         [](zvtest::FakeCpu& f) {
             FakeIntel(f, 2, 1);  // two cores, one thread each, per package
             f.apicIds = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
         },
         4},
        {"intel, 80 processors",
         [](zvtest::FakeCpu& f) {
             FakeIntel(f, 80, 39);  // 40 cores of two threads
             // One 64-bit mask cannot name 80 processors. APIC ids 0 to 79 taken in pairs make the
             // 40 cores.
             f.SetProcessors(80);
             f.apicIds.clear();
             for (uint32_t cpu = 0; cpu < 80; ++cpu) f.apicIds[cpu] = cpu;
         },
         40},
        {"no extended leaves",
         [](zvtest::FakeCpu& f) {
             FakeIntel(f, 4, 1);
             f.SetLeaf(0x80000000, {0x80000000, 0, 0, 0});
         },
         1},
        {"amd",
         [](zvtest::FakeCpu& f) {
             f.SetLeaf(0, VendorLeaf(13, "AuthenticAMD"));
             f.SetLeaf(0x80000000, {0x80000008, 0, 0, 0});
             // The low byte of ecx is the core count minus one, so 0x4007 gives 7 + 1 = 8 and the
             // bits above it must be masked off.
             f.SetLeaf(0x80000008, {0, 0, 0x4007, 0});
         },
         8},
        {"amd without leaf 0x80000008",
         [](zvtest::FakeCpu& f) {
             f.SetLeaf(0, VendorLeaf(13, "AuthenticAMD"));
             f.SetLeaf(0x80000000, {0x80000001, 0, 0, 0});
             // The leaf has data although the highest extended leaf is 0x80000001; reading it
             // without that check would give 8 instead of 1.
             f.SetLeaf(0x80000008, {0, 0, 0x07, 0});
         },
         1},
        {"other vendor",
         [](zvtest::FakeCpu& f) {
             FakeIntel(f, 4, 1);
             f.SetLeaf(0, VendorLeaf(11, "OtherVendor!"));
         },
         1},
        {"no cpuid", [](zvtest::FakeCpu& f) { f.hasCpuid = false; }, 1},
    };
    for (const Case& c : cases) {
        zvtest::FakeCpu fake;
        fake.configured = 4;
        c.setUp(fake);
        const std::vector<uint32_t> threadBefore = fake.threadCpus;
        DetectProcessor();
        EXPECT_EQ(GetProcessorInfo().coreCount, c.cores) << c.what;
        EXPECT_EQ(GetProcessorInfo().logicalCount, fake.configured) << c.what;
        EXPECT_EQ(fake.threadCpus, threadBefore) << c.what << ": affinity not restored";
    }
}

TEST(DetectProcessor, PinsToEveryProcessorOfTheSystem) {
    zvtest::FakeCpu fake;
    FakeIntel(fake, 4, 1);
    fake.threadCpus = {2, 3};
    DetectProcessor();
    // One pin per processor in order, including 0 and 1 outside the thread's own set, and last the
    // set it started with.
    const std::vector<std::vector<uint32_t>> pins = {{0}, {1}, {2}, {3}, {2, 3}};
    EXPECT_EQ(fake.pins, pins);
}

}  // namespace
}  // namespace Zelvarn::System
