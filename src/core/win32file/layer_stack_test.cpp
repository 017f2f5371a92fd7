/*
 * Tests dispatch through hand-built layers and through the process-wide stack: which layer answers
 * a call, what the first dispatch or a push builds, and how references keep a popped layer usable.
 * Probe supplies two handlers, one that answers and records the layer it was given and one that
 * passes the call on through layer->next. Its counters and the root outlive a single test, so the
 * fixture resets them before each one. The last test dispatches from four threads while the main
 * thread pushes and pops.
 */
#include "core/win32file/layer_stack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/win32file/win32_layer.h"

namespace Zelvarn::File {
namespace {

// Counts the calls that reach it and answers with `answer`.
struct Probe {
    // Static because a Handler is a plain function pointer and carries no state; atomic because
    // four threads count at once in the last test.
    static inline std::atomic<int> calls{0};
    static inline bool answer = true;
    static inline Layer* seenLayer = nullptr;
    static bool Handle(Layer* layer, OpParams* params) {
        ++calls;
        seenLayer = layer;
        params->value = 77;
        return answer;
    }
    // Passes the call on, marking that it saw it.
    static bool PassDown(Layer* layer, OpParams* params) {
        ++calls;
        // The mark goes into the caller's own params, so it is still there when the call comes
        // back up.
        params->count += 1;
        return FileDispatch(layer->next.get(), params);
    }
};

class LayerStackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        FreeStackRoot();
        Probe::calls = 0;
        Probe::answer = true;
        Probe::seenLayer = nullptr;
    }
    void TearDown() override {
        // The tables are locals of the tests, so a registered address left behind would dangle and
        // could match a table of a later test.
        SetStreamingLayerTable(nullptr);
        FreeStackRoot();
    }
};

TEST_F(LayerStackTest, TheFirstDispatchBuildsTheNativeLayerOverTheBottom) {
    LayerRef before = GetStack();
    ASSERT_TRUE(before);
    EXPECT_EQ(before->table, &BootstrapLayerTable());
    before.Release();
    EXPECT_EQ(GetStack()->table, &BootstrapLayerTable()) << "taking the stack builds nothing";

    OpParams params{};
    params.opcode = kOpGetRootLength;
    params.path = "C:/x";
    EXPECT_TRUE(DispatchFromTop(&params));
    // 3 is the length of "C:/".
    EXPECT_EQ(params.value, 3u);

    LayerRef stack = GetStack();
    EXPECT_EQ(stack->table, &Win32LayerTable());
    ASSERT_TRUE(stack->next);
    EXPECT_EQ(stack->next->table, &BottomLayerTable());
    EXPECT_FALSE(stack->next->next);
}

TEST_F(LayerStackTest, NullEntriesAreSkippedAndAStackWithoutTheOperationFails) {
    OpTable upper{};  // handles nothing
    OpTable lower{};
    lower.handlers[OpSlot(kOpReadAt)] = &Probe::Handle;

    // The count starts at 1, and Adopt takes over that reference without adding one. The handlers
    // start out null, and the loop below fills them for the bottom layer only.
    Layer* bottom = new Layer{LayerRef(), {}, &lower, {1}};
    for (uint32_t i = 0; i < kOpCount; ++i) bottom->handlers[i] = lower.handlers[i];
    LayerRef stack = LayerRef::Adopt(new Layer{LayerRef::Adopt(bottom), {}, &upper, {1}});

    OpParams read{};
    read.opcode = kOpReadAt;
    EXPECT_TRUE(FileDispatch(stack.get(), &read));
    EXPECT_EQ(Probe::calls.load(), 1);
    EXPECT_EQ(Probe::seenLayer, bottom) << "the handler gets the layer it was found in";

    OpParams write{};
    write.opcode = kOpWriteAt;
    EXPECT_FALSE(FileDispatch(stack.get(), &write));
    OpParams outOfRange{};
    // An opcode with no place in the table has to fail like an unhandled one, not read past the 32
    // handlers.
    outOfRange.opcode = 128;
    EXPECT_FALSE(FileDispatch(stack.get(), &outOfRange));
}

TEST_F(LayerStackTest, PushedLayersRunFirstAndPassCallsDown) {
    OpTable table{};
    table.handlers[OpSlot(kOpGetRootLength)] = &Probe::PassDown;
    PushLayer(GetStackRoot(), &table);
    LayerRef stack = GetStack();
    EXPECT_EQ(stack->table, &table);
    ASSERT_TRUE(stack->next);
    EXPECT_EQ(stack->next->table, &Win32LayerTable()) << "pushing builds the working stack";

    OpParams params{};
    params.opcode = kOpGetRootLength;
    params.path = "//server/share/x";
    EXPECT_TRUE(DispatchFromTop(&params));
    EXPECT_EQ(Probe::calls.load(), 1);
    EXPECT_EQ(params.count, 1u);
    // 15 is 2 separators, "server", a separator, "share" and the separator after it: 2 + 6 + 1 + 5
    // + 1.
    EXPECT_EQ(params.value, 15u) << "the native layer below answered";
}

TEST_F(LayerStackTest, FindsTheStreamingLayerByItsTable) {
    OpTable streaming{}, other{};
    PushLayer(GetStackRoot(), &streaming);
    // The other layer sits on top, so the search has to walk past a layer that does not match.
    PushLayer(GetStackRoot(), &other);
    LayerRef stack = GetStack();
    EXPECT_EQ(FindStreamingLayer(stack.get()), nullptr) << "not made known yet";
    EXPECT_EQ(GetStackBelowStreaming().get(), stack.get());

    SetStreamingLayerTable(&streaming);
    Layer* found = FindStreamingLayer(stack.get());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->table, &streaming);
    // Everything down to and including the streaming layer is left out, the other layer above it
    // too.
    EXPECT_EQ(GetStackBelowStreaming()->table, &Win32LayerTable());
}

TEST_F(LayerStackTest, ACopyKeepsAPoppedLayerAlive) {
    OpTable table{};
    table.handlers[OpSlot(kOpGetKind)] = &Probe::Handle;
    PushLayer(GetStackRoot(), &table);
    LayerRef held = GetStack();
    ASSERT_EQ(held->table, &table);
    // One reference belongs to the root and one to held.
    EXPECT_EQ(held->references.load(), 2);

    // The new top is passed by value, so the layer below gains a reference of its own before the
    // root drops the popped one. The popped layer keeps its next.
    EXPECT_TRUE(GetStackRoot().ReplaceTop(held.get(), held->next));
    EXPECT_FALSE(GetStackRoot().ReplaceTop(held.get(), LayerRef())) << "no longer the top";
    EXPECT_EQ(held->references.load(), 1);

    OpParams params{};
    params.opcode = kOpGetKind;
    EXPECT_TRUE(FileDispatch(held.get(), &params)) << "the popped layer still works";
    EXPECT_EQ(params.value, 77u);
    // The refused second ReplaceTop left the root as it was; had it gone through, the stack would
    // have been emptied.
    EXPECT_EQ(GetStack()->table, &Win32LayerTable());
}

TEST_F(LayerStackTest, LayerRefCountsCopiesAndReleases) {
    OpTable table{};
    Layer* raw = new Layer{LayerRef(), {}, &table, {1}};
    LayerRef a = LayerRef::Adopt(raw);
    {
        LayerRef b = a;
        LayerRef c;
        c.Assign(raw);
        EXPECT_EQ(raw->references.load(), 3);
        // Both sides already point to the same layer, so one reference is gained and one dropped,
        // and the total of a, b and c stays 3.
        c = b;
        EXPECT_EQ(raw->references.load(), 3);
    }
    EXPECT_EQ(raw->references.load(), 1);
    // Moving hands the reference over uncounted and leaves a null, so only one of the two releases
    // it at the end.
    LayerRef moved = std::move(a);
    EXPECT_FALSE(a);
    EXPECT_EQ(raw->references.load(), 1);
}

TEST_F(LayerStackTest, DispatchesWhileAnotherThreadPushesAndPops) {
    OpTable table{};
    table.handlers[OpSlot(kOpGetRootLength)] = &Probe::PassDown;
    OpParams warm{};
    warm.opcode = kOpGetRootLength;
    DispatchFromTop(&warm);  // build the stack first

    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!stop) {
                OpParams params{};
                params.opcode = kOpGetRootLength;
                params.path = "C:x";
                // The root length of "C:x" is 2 with or without the pushed layer, since PassDown
                // changes only count. A different answer means a reader met a broken stack.
                if (!DispatchFromTop(&params) || params.value != 2) ++wrong;
            }
        });
    for (int i = 0; i < 2000; ++i) {
        PushLayer(GetStackRoot(), &table);
        // No other thread changes the top, so this copy is the layer just pushed and the
        // ReplaceTop below must succeed. A reader may still hold the popped layer, which then
        // lives until that reader lets go.
        LayerRef top = GetStack();
        ASSERT_TRUE(GetStackRoot().ReplaceTop(top.get(), top->next));
    }
    stop = true;
    // Joining comes before the final checks because a reader in the middle of a dispatch could
    // still hold a reference and raise the count above 2.
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(GetStack()->table, &Win32LayerTable());
    EXPECT_EQ(GetStack()->references.load(), 2) << "the root's and this copy's";
}

}  // namespace
}  // namespace Zelvarn::File
