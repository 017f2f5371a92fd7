/*
 * Checks symbol lookup against a function of the test binary whose name, module and source file
 * are known, and checks demangling on its own. The lookup test also walks the session through
 * open, repeated open and close, ending with a lookup that must fail.
 */
#include "platform/crash/symbols.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/crash/loaded_modules.h"

namespace platform::crash {

__attribute__((noinline)) int SymbolTarget(int x) {
    asm volatile("");
    return x * 3;
}

namespace {

TEST(LookupAddress, NamesTheFunctionItsModuleAndLine) {
    ASSERT_TRUE(OpenSymbolSession(nullptr));
    EXPECT_TRUE(OpenSymbolSession(nullptr));
    // One byte past the entry still belongs to the function and must show up as displacement 1.
    auto address = reinterpret_cast<uintptr_t>(&SymbolTarget) + 1;
    AddressSymbol symbol;
    ASSERT_TRUE(LookupAddress(address, &symbol));
    EXPECT_STREQ(symbol.symbol, "platform::crash::SymbolTarget(int)");
    EXPECT_EQ(symbol.displacement, 1u);
    char exe[4096];
    ASSERT_TRUE(ReadExecutablePath(exe, sizeof exe));
    EXPECT_STREQ(symbol.modulePath, exe);
    EXPECT_NE(std::string(symbol.sourceFile).find("symbols_test.cpp"), std::string::npos)
        << symbol.sourceFile;
    EXPECT_GT(symbol.line, 0u);

    // Address 16 lies in no module; the failed lookup must also wipe the name left from the
    // previous one.
    EXPECT_FALSE(LookupAddress(16, &symbol));
    EXPECT_STREQ(symbol.symbol, "");
    CloseSymbolSession();
    EXPECT_FALSE(SymbolSessionOpen());
    EXPECT_FALSE(LookupAddress(address, &symbol));
}

TEST(DemangleSymbol, CppNamesOnlyAndCut) {
    char out[64];
    DemangleSymbol("_ZN7Zelvarn5Debug13ReportHandlerEv", out, sizeof out);
    EXPECT_STREQ(out, "Zelvarn::Debug::ReportHandler()");
    DemangleSymbol("main", out, sizeof out);
    EXPECT_STREQ(out, "main");
    // Has the _Z prefix but does not demangle, so the input comes back unchanged.
    DemangleSymbol("_Znot a name", out, sizeof out);
    EXPECT_STREQ(out, "_Znot a name");
    // Eight bytes leave room for seven characters and the terminator, exactly "Zelvarn".
    char small[8];
    DemangleSymbol("_ZN7Zelvarn5Debug13ReportHandlerEv", small, sizeof small);
    EXPECT_STREQ(small, "Zelvarn");
}

}  // namespace
}  // namespace platform::crash
