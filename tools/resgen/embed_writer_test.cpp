/*
 * Checks the embedding of resources, from files on disk to generated C++ source. The first three
 * tests write small trees into temporary folders, run CollectResources over them and look at the
 * result or at the wording of the diagnostics; where order or clashing names matter, SortResources
 * then works on the same vector. The last test uses no files: it passes EmbedSource one resource
 * built in memory and decodes the emitted literal by hand.
 */
#include "embed_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace resgen {
namespace {

std::string Joined(const Diagnostics& diagnostics) {
    std::string out;
    for (const std::string& line : diagnostics) out += line + "\n";
    return out;
}

TEST(EmbedResources, TypeFoldersHoldTheResources) {
    zvtest::TempDir sources;
    zvtest::TempDir generated;
    zvtest::WriteFile(sources / "JSON/SETTINGS.JSON", "{}");
    zvtest::WriteFile(sources / "JSON/screen.splash.json", "{\"screen\": []}");
    // The length is given because the bytes hold a NUL; built from the bare literal, the string
    // would stop after four bytes.
    zvtest::WriteFile(sources / "PNG/BTN.PNG", std::string("\x89PNG\0\x01", 6));
    // This file and the next two must drop out for different reasons: a skipped folder, the top of
    // a root, a leading dot.
    zvtest::WriteFile(sources / "tables/strings.tsv", "not a resource");
    zvtest::WriteFile(sources / "README.md", "not a resource either");
    zvtest::WriteFile(sources / "JSON/.swap", "an editor's file");
    zvtest::WriteFile(generated / "STRINGS/STRINGS.BIN", "Str");

    std::vector<EmbeddedResource> resources;
    Diagnostics diagnostics;
    ASSERT_TRUE(
        CollectResources({sources.str(), generated.str()}, {"tables"}, &resources, &diagnostics))
        << Joined(diagnostics);
    ASSERT_TRUE(SortResources(&resources, &diagnostics)) << Joined(diagnostics);

    std::vector<std::string> found;
    for (const EmbeddedResource& r : resources) found.push_back(r.type + "/" + r.name);
    // Lookup order: SCREEN.SPLASH.JSON sorts before SETTINGS.JSON once upper-cased.
    EXPECT_EQ(found, (std::vector<std::string>{"JSON/screen.splash.json", "JSON/SETTINGS.JSON",
                                               "PNG/BTN.PNG", "STRINGS/STRINGS.BIN"}));
    EXPECT_EQ(resources[2].bytes, std::string("\x89PNG\0\x01", 6));
}

TEST(EmbedResources, RefusesNamesLookupsCannotTellApart) {
    zvtest::TempDir sources;
    zvtest::TempDir generated;
    // Separate roots let both spellings exist even where the file system ignores case. Collecting
    // succeeds; the clash shows only on sorting.
    zvtest::WriteFile(sources / "STRINGS/strings.bin", "stale copy");
    zvtest::WriteFile(generated / "STRINGS/STRINGS.BIN", "Str");
    std::vector<EmbeddedResource> resources;
    Diagnostics diagnostics;
    ASSERT_TRUE(CollectResources({sources.str(), generated.str()}, {}, &resources, &diagnostics));
    EXPECT_FALSE(SortResources(&resources, &diagnostics));
    EXPECT_NE(Joined(diagnostics).find("names compare without regard to case"), std::string::npos);
}

TEST(EmbedResources, RefusesNestedFoldersAndMissingRoots) {
    zvtest::TempDir sources;
    zvtest::WriteFile(sources / "PNG/deeper/X.PNG", "x");
    std::vector<EmbeddedResource> resources;
    Diagnostics diagnostics;
    EXPECT_FALSE(CollectResources({sources.str()}, {}, &resources, &diagnostics));
    EXPECT_NE(Joined(diagnostics).find("directly in a type folder"), std::string::npos);

    // Otherwise messages of the first refusal would still be there when the second is checked.
    diagnostics.clear();
    EXPECT_FALSE(CollectResources({(sources / "absent").string()}, {}, &resources, &diagnostics));
    EXPECT_NE(Joined(diagnostics).find("not a folder"), std::string::npos);
}

TEST(EmbedResources, SourceKeepsEveryByte) {
    EmbeddedResource resource{"BIN", "ALL.BIN", {}, "all"};
    for (int c = 0; c < 256; ++c) resource.bytes.push_back(static_cast<char>(c));
    resource.bytes += "?\?=1\"\\7";  // a trigraph, quote, backslash and a digit after an escape
    const std::string source = EmbedSource({resource});
    // Undo the escapes of the literal and compare.
    std::string decoded;
    bool inLiteral = false;
    // The searched text is 10 characters long, so the scan starts just after the '='.
    for (size_t i = source.find("kData0[] =") + 10; i < source.size(); ++i) {
        const char c = source[i];
        // A ';' ends the data only outside quotes, since that byte also occurs inside them.
        // Adjacent literals decode as one.
        if (!inLiteral) {
            if (c == ';') break;
            if (c == '"') inLiteral = true;
            continue;
        }
        if (c == '"') {
            inLiteral = false;
        } else if (c == '\\') {
            // Expects exactly three octal digits per escape: \377 gives 192 + 56 + 7 = 255.
            decoded.push_back(static_cast<char>(((source[i + 1] - '0') << 6) |
                                                ((source[i + 2] - '0') << 3) |
                                                (source[i + 3] - '0')));
            i += 3;
        } else {
            decoded.push_back(c);
        }
    }
    EXPECT_EQ(decoded, resource.bytes);
    // The 256 byte values plus the 7 appended characters make 263.
    EXPECT_NE(
        source.find("{\"BIN\", \"ALL.BIN\", kData0, " + std::to_string(resource.bytes.size())),
        std::string::npos);
}

}  // namespace
}  // namespace resgen
