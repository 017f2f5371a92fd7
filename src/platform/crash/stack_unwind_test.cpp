/*
 * Checks both ways into the stack walk: from the running thread itself and from the context a
 * signal handler receives. Helper functions that must keep their own frames start a walk, the walk
 * stores its frames in globals, and the tests turn those frames into names through the symbol
 * session. That session must be open first, since without it each lookup gives an empty name.
 */
#include "platform/crash/stack_unwind.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <ucontext.h>

#include <string>
#include <vector>

#include "platform/crash/symbols.h"

namespace platform::crash {
namespace {

// A return address is the instruction after the call, which may already belong to the next line or
// function, so one byte is taken off to land inside the call. An exact pc is looked up as it is.
std::string NameOf(const UnwoundFrame& frame) {
    AddressSymbol symbol;
    if (!LookupAddress(frame.exact ? frame.pc : frame.pc - 1, &symbol)) return "";
    return symbol.symbol;
}

std::vector<std::string> Names(const UnwoundFrame* frames, size_t count) {
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) names.push_back(NameOf(frames[i]));
    return names;
}

bool Holds(const std::vector<std::string>& names, const std::string& part) {
    for (const std::string& name : names) {
        if (name.find(part) != std::string::npos) return true;
    }
    return false;
}

// Globals, because a signal handler has no return value through which to hand its frames to the
// test.
UnwoundFrame g_frames[32];
size_t g_count = 0;

__attribute__((noinline)) void InnerWalk(size_t skip) {
    g_count = UnwindHere(g_frames, 32, skip);
    // Code after the call keeps it from becoming a tail call, which would replace this frame and
    // make the expected name vanish from the walk.
    asm volatile("");
}

__attribute__((noinline)) void OuterWalk(size_t skip) {
    InnerWalk(skip);
    asm volatile("");
}

TEST(UnwindHere, StartsAtTheCallerAndSkips) {
    ASSERT_TRUE(OpenSymbolSession(nullptr));
    OuterWalk(0);
    ASSERT_GE(g_count, 3u);
    std::vector<std::string> names = Names(g_frames, g_count);
    EXPECT_NE(names[0].find("InnerWalk"), std::string::npos) << names[0];
    EXPECT_NE(names[1].find("OuterWalk"), std::string::npos) << names[1];
    EXPECT_FALSE(g_frames[0].exact);

    // Skipping one further frame drops InnerWalk, so the walk now opens with OuterWalk.
    OuterWalk(1);
    ASSERT_GE(g_count, 2u);
    EXPECT_NE(NameOf(g_frames[0]).find("OuterWalk"), std::string::npos);

    UnwoundFrame two[2];
    EXPECT_EQ(UnwindHere(two, 2, 0), 2u);
    EXPECT_EQ(UnwindHere(nullptr, 2, 0), 0u);
}

void OnSignal(int, siginfo_t*, void* context) {
    g_count = UnwindFromContext(context, g_frames, 32);
}

__attribute__((noinline)) void RaiseHere() {
    ::raise(SIGUSR2);
    asm volatile("");
}

TEST(UnwindFromContext, StartsAtTheInterruptedInstruction) {
    ASSERT_TRUE(OpenSymbolSession(nullptr));
    struct sigaction action {
    }, old{};
    action.sa_sigaction = &OnSignal;
    action.sa_flags = SA_SIGINFO;
    ::sigaction(SIGUSR2, &action, &old);
    RaiseHere();
    ::sigaction(SIGUSR2, &old, nullptr);
    ASSERT_GE(g_count, 2u);
    EXPECT_TRUE(g_frames[0].exact);
    std::vector<std::string> names = Names(g_frames, g_count);
    // The signal arrives inside the library's raise code, so RaiseHere is some frames up and is
    // searched for instead of expected at a fixed index.
    EXPECT_TRUE(Holds(names, "RaiseHere")) << names[0];
    EXPECT_TRUE(Holds(names, "StartsAtTheInterruptedInstruction"));
}

// The zeroed context leaves the frame pointer at 0, which is below the stack pointer 0x10, so
// there is no caller to go on from and one frame comes back.
TEST(UnwindFromContext, AStackPointerIntoNothingGivesTheInstructionOnly) {
    ucontext_t context{};
    context.uc_mcontext.gregs[REG_RIP] = 0x1234;
    context.uc_mcontext.gregs[REG_RSP] = 0x10;
    UnwoundFrame frames[4];
    ASSERT_EQ(UnwindFromContext(&context, frames, 4), 1u);
    EXPECT_EQ(frames[0].pc, 0x1234u);
    EXPECT_TRUE(frames[0].exact);
}

}  // namespace
}  // namespace platform::crash
