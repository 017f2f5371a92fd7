/*
 * Checks the module lookup of the running process against facts obtained another way: the path of
 * the executable, the build id that readelf prints, and addresses whose owner is known. Code of
 * the test itself stands for the program and getpid for a shared library, while page zero, a
 * global and a local stand for addresses that must be refused. The build id comparison is skipped
 * when readelf gives nothing, so that test can pass without it.
 */
#include "platform/crash/loaded_modules.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace platform::crash {
namespace {

// The build id as readelf prints it, or "" when readelf is missing.
std::string ReadElfBuildId(const std::string& path) {
    std::string command = "readelf -n '" + path + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "";
    char line[512];
    std::string id;
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        size_t at = text.find("Build ID: ");
        if (at == std::string::npos) continue;
        // 10 is the length of "Build ID: ", so the id starts right after the label.
        id = text.substr(at + 10);
        while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    }
    ::pclose(pipe);
    return id;
}

std::string Hex(const LoadedModule& module) {
    std::string out;
    // Two hex digits and the terminating zero that snprintf adds.
    char digits[3];
    for (size_t i = 0; i < module.buildIdSize; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", module.buildId[i]);
        out += digits;
    }
    return out;
}

TEST(LoadedModules, TheProgramComesFirstWithItsPathAndBuildId) {
    LoadedModule first;
    // The callback overwrites the same object at each call, so the test needs its false to end the
    // walk after the first module.
    bool any = ForEachLoadedModule(
        [](const LoadedModule& module, void* out) {
            *static_cast<LoadedModule*>(out) = module;
            return false;
        },
        &first);
    ASSERT_TRUE(any);
    char exe[PATH_MAX];
    ASSERT_TRUE(ReadExecutablePath(exe, sizeof exe));
    EXPECT_STREQ(first.path, exe);
    std::string expected = ReadElfBuildId(exe);
    if (!expected.empty()) {
        EXPECT_EQ(Hex(first), expected);
    }

    LoadedModule holder;
    ASSERT_TRUE(FindLoadedModule(reinterpret_cast<uintptr_t>(&ReadElfBuildId), &holder));
    EXPECT_STREQ(holder.path, exe);
    EXPECT_EQ(holder.base, first.base);
}

TEST(LoadedModules, LibrariesAreListedAndOutsideAddressesAreNot) {
    LoadedModule libc;
    ASSERT_TRUE(FindLoadedModule(reinterpret_cast<uintptr_t>(&::getpid), &libc));
    EXPECT_NE(std::string(libc.path).find("libc.so"), std::string::npos) << libc.path;
    EXPECT_GT(libc.buildIdSize, 0u);
    LoadedModule none;
    // 16 lies in the lowest page, where no module is loaded.
    EXPECT_FALSE(FindLoadedModule(16, &none));
}

int g_notCode = 0;

TEST(IsInLoadedCode, CodeOfTheProgramAndLibrariesOnly) {
    EXPECT_TRUE(IsInLoadedCode(reinterpret_cast<uintptr_t>(&ReadElfBuildId)));
    EXPECT_TRUE(IsInLoadedCode(reinterpret_cast<uintptr_t>(&::getpid)));
    // The global lies in the program's data, so belonging to a module is not enough: the address
    // must be in its code.
    EXPECT_FALSE(IsInLoadedCode(reinterpret_cast<uintptr_t>(&g_notCode)));
    int local = 0;
    EXPECT_FALSE(IsInLoadedCode(reinterpret_cast<uintptr_t>(&local)));
    EXPECT_FALSE(IsInLoadedCode(0));
}

TEST(ReadExecutablePath, RefusesASmallBuffer) {
    char tiny[4];
    EXPECT_FALSE(ReadExecutablePath(tiny, sizeof tiny));
    EXPECT_STREQ(tiny, "");
}

}  // namespace
}  // namespace platform::crash
