/*
 * Compares the built text exactly for chosen inputs, then reads a text with awkward characters
 * back through the JSON reader.
 */
#include <string>

#include <gtest/gtest.h>

#include "agent/manager/agent_manager.h"
#include "json/elements.h"
#include "json/getters.h"
#include "json/reader.h"

namespace {

// The first case has hints and a folder but no URL, so nothing is built. The last folder ends in
// two slashes and keeps one of them.
TEST(RegisterInstructions, MembersWithValuesOnlyAndTheFolderWithForwardSlashes) {
    struct Case {
        const char* product;
        const char* url;
        const char* locale;
        const char* region;
        const char* folder;
        const char* text;
    } cases[] = {
        {"", "", "zhCN", "CN", "C:\\X", ""},
        {"", "http://u/patch", "", "", "", R"({ "instructions_patch_url" : "http://u/patch" })"},
        {"Hlv", "U", "zhCN", "CN", "C:\\Games\\X\\",
         R"({ "instructions_patch_url" : "U", "instructions_product" : "Hlv", )"
         R"("primary_locale_hint" : "zhCN", "patch_region_hint" : "CN", )"
         R"("install_dir" : "C:/Games/X" })"},
        {"", "U", "", "", "/opt/x//",
         R"({ "instructions_patch_url" : "U", "install_dir" : "/opt/x/" })"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Agent::BuildRegisterInstructions(c.product, c.url, c.locale, c.region, c.folder),
                  c.text)
            << c.url << " " << c.folder;
    }
}

TEST(RegisterInstructions, QuotesAndControlCharactersInAValueStayInsideItsText) {
    // Copied without escapes, the product would close its own quotes and add a member named "x".
    std::string text =
        Agent::BuildRegisterInstructions("a\", \"x\": \"y", "U", "", "", "C:\\a\"b\n");
    json::Object object;
    ASSERT_NO_THROW(json::Reader::Read(text, object)) << text;
    // The URL, the product and the folder; both hints are empty and left out.
    EXPECT_EQ(object.Size(), 3u);
    std::string product, folder;
    EXPECT_TRUE(json::GetJsonString(object, "instructions_product", product));
    EXPECT_EQ(product, "a\", \"x\": \"y");
    EXPECT_TRUE(json::GetJsonString(object, "install_dir", folder));
    // The backslash was turned into a slash before escaping, while the quote and the newline come
    // back unchanged.
    EXPECT_EQ(folder, "C:/a\"b\n");
}

}  // namespace
