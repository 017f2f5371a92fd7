/*
 * Exercises the registry through its public calls: hashing and probing, shutdown order, cycles and
 * the limits of each store. The fixture gives every test its own Registry, so counts and
 * capacities start from zero and the process-wide registry is left alone. Shutdown callbacks write
 * their names to one shared list, which the tests compare with the expected order.
 */
#include "core/startup/using.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Zelvarn::Using {
namespace {

// Callbacks carry no context pointer, so the list they write to has to be static.
std::vector<std::string>& Calls() {
    static std::vector<std::string> calls;
    return calls;
}

template <const char* kName>
void Record() {
    Calls().push_back(kName);
}

constexpr char kA[] = "A";
constexpr char kB[] = "B";
constexpr char kC[] = "C";

class UsingTest : public ::testing::Test {
  protected:
    // The list outlives each fixture, unlike the registry, so it must be emptied before every
    // test.
    void SetUp() override { Calls().clear(); }
    Registry registry;
};

// A null name hashes like the empty one, to the seed. The expected value for "a" spells out one
// round, with unsigned wrap-around.
TEST(HashName, SeedPrimeAndZeroBecomesOne) {
    struct Case {
        const char* name;
        uint32_t hash;
    } cases[] = {
        {"", 0x01000193},
        {nullptr, 0x01000193},
        {"a", (0x01000193u ^ 'a') * 0x01000193u},
        {"QerULge", 1},  // computes to 0
    };
    for (const Case& c : cases) EXPECT_EQ(HashName(c.name), c.hash) << (c.name ? c.name : "null");
}

TEST_F(UsingTest, NamesWithOneHashAreDifferentNodes) {
    // If the hash changed and these names no longer collided, the rest of the test would prove
    // nothing, so it stops here.
    ASSERT_EQ(HashName("Zvan2l0"), HashName("ZvarCx9"));
    Node* first = registry.GetNode("Zvan2l0");
    Node* second = registry.GetNode("ZvarCx9");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_STREQ(second->name, "ZvarCx9");
    EXPECT_EQ(registry.GetNode("Zvan2l0"), first);
    EXPECT_EQ(registry.GetNode("ZvarCx9"), second);
    // Still two after the repeated lookups: finding an existing name adds no slot.
    EXPECT_EQ(registry.HashCount(), 2u);

    uint32_t slot1 = 0, slot2 = 0;
    EXPECT_TRUE(registry.FindSlot("Zvan2l0", &slot1));
    EXPECT_TRUE(registry.FindSlot("ZvarCx9", &slot2));
    // The registry was empty, so the first name took the home slot of both; the modulo covers a
    // home slot of 63.
    EXPECT_EQ(slot2, (slot1 + 1) % kHashSlots);  // probed past the first
}

TEST_F(UsingTest, NameIsCopiedIntoThePool) {
    char name[] = "Transient";
    Node* node = registry.GetNode(name);
    name[0] = 'X';
    EXPECT_STREQ(node->name, "Transient");
    EXPECT_EQ(registry.PoolUsed(), sizeof "Transient");
    // The buffer now reads "Xransient". FindNode is used because GetNode would create that name.
    EXPECT_EQ(registry.FindNode(name), nullptr);
}

TEST_F(UsingTest, PlainUseNeverCallsAnything) {
    registry.Acquire(kA);
    registry.Release(kA);
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(registry.GetNode(kA)->shutdown, nullptr);  // the no-op ran
}

// The end of the scope takes A from 1 to 0, which records "A" and leaves its callback null. The
// sweep started by releasing B therefore passes A over, and so does the one after A is used and
// released again.
TEST_F(UsingTest, ScopedUseCallsItsCallbackOnce) {
    { ScopedUse use(kA, &Record<kA>, registry); }
    registry.Release(kB);  // another sweep
    registry.Acquire(kA);  // back in use, but without a callback
    registry.Release(kA);
    EXPECT_EQ(Calls(), std::vector<std::string>{"A"});
    EXPECT_EQ(registry.GetNode(kA)->useCount, 0);
}

// With the edges in place the counts are A 1, B 2 and C 3. Holder a goes first, being declared
// last: A stops, leaving B 1 and C 2. Then b goes: B stops, leaving C 1. C stops only when the
// outer scope ends.
TEST_F(UsingTest, UsedSubsystemStopsAfterItsUsers) {
    // The used subsystems are registered first, so they sit in earlier slots and the sweep
    // reaches them before their users.
    {
        ScopedUse c(kC, &Record<kC>, registry);
        {
            ScopedUse b(kB, &Record<kB>, registry);
            ScopedUse a(kA, &Record<kA>, registry);
            registry.AddDependency(kA, kB);
            registry.AddDependency(kB, kC);
            registry.AddDependency(kA, kC);
        }
        EXPECT_EQ(Calls(), (std::vector<std::string>{"A", "B"}));
    }
    EXPECT_EQ(Calls(), (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(UsingTest, UserReleasedLastStillStopsFirst) {
    registry.AddDependency(kA, kB);
    registry.SetShutdown(kA, &Record<kA>);
    registry.SetShutdown(kB, &Record<kB>);
    registry.Acquire(kB);
    registry.Acquire(kA);
    // B has two uses, its own and the edge from A, so this release leaves it at 1 and nothing
    // stops.
    registry.Release(kB);
    EXPECT_TRUE(Calls().empty());
    registry.Release(kA);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"A", "B"}));
    // The edges are dropped at shutdown, so a later stop of A cannot lower B a second time.
    EXPECT_EQ(registry.GetNode(kA)->edges, nullptr);
    EXPECT_EQ(registry.GetNode(kA)->dependencyCount, 0);
}

// A repeat that raised the count without adding an edge would leave B at 1 after A had stopped,
// and B would never shut down.
TEST_F(UsingTest, SameEdgeTwiceCountsOnce) {
    EXPECT_TRUE(registry.AddDependency(kA, kB));
    EXPECT_TRUE(registry.AddDependency(kA, kB));
    EXPECT_EQ(registry.GetNode(kB)->useCount, 1);
    EXPECT_EQ(registry.GetNode(kA)->dependencyCount, 1);
    EXPECT_EQ(registry.EdgeCount(), 1u);
}

TEST_F(UsingTest, CycleIsReportedAndRegistrationGoesOn) {
    registry.AddDependency(kA, kB);
    EXPECT_FALSE(registry.CheckCycles(registry.GetNode(kA)));
    EXPECT_STREQ(registry.Diagnostic(), "");
    registry.AddDependency(kB, kA);
    EXPECT_TRUE(registry.CheckCycles(registry.GetNode(kB)));
    // The search starts at B and reaches A, whose edge leads back to B; the text names the node
    // where the cycle closes, not the start.
    EXPECT_STREQ(registry.Diagnostic(), "Cycle involving A\n");
    EXPECT_EQ(registry.EdgeCount(), 2u);
    // The edge that closes the cycle is kept and counted, so A has one use, from B.
    EXPECT_EQ(registry.GetNode(kA)->useCount, 1);
}

TEST_F(UsingTest, NodeCapacityFailsCleanly) {
    for (uint32_t i = 0; i < kMaxNodes; ++i)
        ASSERT_TRUE(registry.Acquire(("n" + std::to_string(i)).c_str())) << i;
    const uint32_t pool = registry.PoolUsed();
    EXPECT_EQ(registry.GetNode("one too many"), nullptr);
    EXPECT_FALSE(registry.Acquire("one too many"));
    // "n0" exists, but both nodes are looked up before an edge is made, so its dependency count
    // stays 0.
    EXPECT_FALSE(registry.AddDependency("n0", "one too many"));
    EXPECT_FALSE(registry.Release("one too many"));
    EXPECT_EQ(registry.NodeCount(), kMaxNodes);
    EXPECT_EQ(registry.PoolUsed(), pool);
    EXPECT_EQ(registry.GetNode("n0")->dependencyCount, 0);
    EXPECT_STREQ(registry.Diagnostic(), "Subsystem registry full: one too many\n");
    EXPECT_TRUE(registry.Acquire("n31"));  // existing names still work
}

TEST_F(UsingTest, EdgeCapacityFailsCleanly) {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < 17; ++i) names.push_back("n" + std::to_string(i));
    uint32_t added = 0;
    // Edges only from lower to higher numbers, so there is no cycle; 17 names give 136.
    for (uint32_t i = 0; i < names.size() && added < kMaxEdges; ++i) {
        for (uint32_t j = i + 1; j < names.size() && added < kMaxEdges; ++j, ++added)
            ASSERT_TRUE(registry.AddDependency(names[i].c_str(), names[j].c_str()));
    }
    // The first twelve names add 16 + 15 + ... + 5 = 126 edges, and n12 adds the last two, to n13
    // and n14. So n16 has 12 uses, and the edge from n15 to n16 is really new.
    const int16_t before = registry.GetNode("n16")->useCount;
    EXPECT_FALSE(registry.AddDependency("n15", "n16"));
    EXPECT_EQ(registry.EdgeCount(), kMaxEdges);
    EXPECT_EQ(registry.GetNode("n16")->useCount, before);
    EXPECT_EQ(registry.GetNode("n15")->dependencyCount, 0);
    EXPECT_TRUE(registry.AddDependency("n0", "n1"));  // existing edge: nothing to add
}

TEST_F(UsingTest, NamePoolCapacityFailsCleanly) {
    // Ten names of 100 characters take 1,010 bytes; a 13-character name fills the pool exactly.
    for (char c = 'a'; c < 'a' + 10; ++c)
        ASSERT_NE(registry.GetNode(std::string(100, c).c_str()), nullptr);
    // Needs 15 bytes with its NUL, but 14 are left. The refusal takes none of them, so the
    // 13-character name still fits afterwards.
    EXPECT_EQ(registry.GetNode(std::string(14, 'x').c_str()), nullptr);
    EXPECT_NE(registry.GetNode(std::string(13, 'x').c_str()), nullptr);
    EXPECT_EQ(registry.PoolUsed(), kNamePoolSize);
    EXPECT_EQ(registry.GetNode("y"), nullptr);
    EXPECT_EQ(registry.NodeCount(), 11u);
}

TEST_F(UsingTest, NullNameIsRefused) {
    EXPECT_EQ(registry.GetNode(nullptr), nullptr);
    EXPECT_FALSE(registry.Acquire(nullptr));
    EXPECT_FALSE(registry.AddDependency(kA, nullptr));
    // The one node is A: the user's name is registered before the null one is refused.
    EXPECT_EQ(registry.NodeCount(), 1u);
}

}  // namespace
}  // namespace Zelvarn::Using
