/*
 * Checks that the install form reads each section into its own fields, which malformed or
 * incomplete sections make the parse fail, and what the form holds after a failure and after a
 * later success. The last test reuses one form for two parses, since leftovers from an earlier
 * parse can only show up that way.
 */
#include "agent/records/install_form.h"

#include <gtest/gtest.h>

#include "support/json_object_support.h"

namespace Agent {
namespace {

using zvtest::ParseJsonObject;

TEST(InstallForm, ReadsEverySection) {
    InstallForm form;
    // The error and warning numbers all differ, from 3 to 8, so a number read into the wrong
    // section would be noticed.
    ASSERT_TRUE(form.Parse(ParseJsonObject(R"({
        "game_dir": {"error": 3, "warning": 4, "default": "/g/", "dirname": "Halvane",
                     "required_space": 5000000000, "replace_install": true, "game_dir": "/c"},
        "authentication_key": {"url": ["u1", "u2"], "authentication_key": "k", "error": 5},
        "tome_path": {"tome_path": "/t/a.tvk", "tome_dir": "/t", "tome_torrent": "tt",
                      "error": 6},
        "language": {"default": ["zhCN"], "list": ["zhCN", "enUS"], "language": ["enUS"],
                     "error": 7},
        "eula": {"url": "http://e", "eula": true, "error": 8},
        "finalized": true})")));
    EXPECT_EQ(form.gameDir.error, 3u);
    EXPECT_EQ(form.gameDir.warning, 4u);
    EXPECT_EQ(form.gameDir.defaultFolder, "/g/");
    EXPECT_EQ(form.gameDir.folderName, "Halvane");
    // Too large for 32 bits, so this also shows that the size is read at full width.
    EXPECT_EQ(form.gameDir.requiredSpace, 5000000000);
    EXPECT_TRUE(form.gameDir.replaceInstall);
    EXPECT_EQ(form.gameDir.chosenFolder, "/c");
    EXPECT_EQ(form.authenticationKey.urls, (std::vector<std::string>{"u1", "u2"}));
    EXPECT_EQ(form.authenticationKey.key, "k");
    EXPECT_EQ(form.authenticationKey.error, 5u);
    EXPECT_EQ(form.tomePath.path, "/t/a.tvk");
    EXPECT_EQ(form.tomePath.folder, "/t");
    EXPECT_EQ(form.tomePath.torrent, "tt");
    EXPECT_EQ(form.tomePath.error, 6u);
    EXPECT_EQ(form.language.defaults, (std::vector<std::string>{"zhCN"}));
    EXPECT_EQ(form.language.choices, (std::vector<std::string>{"zhCN", "enUS"}));
    EXPECT_EQ(form.language.chosen, (std::vector<std::string>{"enUS"}));
    EXPECT_EQ(form.language.error, 7u);
    EXPECT_EQ(form.eula.url, "http://e");
    EXPECT_TRUE(form.eula.accepted);
    EXPECT_EQ(form.eula.error, 8u);
    EXPECT_TRUE(form.finalized);
}

TEST(InstallForm, MandatoryMembersAndSectionKinds) {
    // The cases pair a accepted form with its near misses: "required_space" as 1 passes but as the
    // text "1" fails, and an empty "list" passes but a missing one fails. Sections may be left
    // out, yet not replaced by a value of another kind.
    struct Case {
        const char* text;
        bool parses;
    } cases[] = {
        {R"({})", true},
        {R"({"game_dir": {"required_space": 1}})", true},
        {R"({"game_dir": {"default": "/g"}})", false},
        {R"({"game_dir": {"required_space": "1"}})", false},
        {R"({"language": {"list": []}})", true},
        {R"({"language": {"list": [1, 2]}})", false},
        {R"({"language": {"default": ["zhCN"]}})", false},
        {R"({"eula": true})", false},
        {R"({"tome_path": []})", false},
        {R"({"authentication_key": "k"})", false},
    };
    for (const Case& c : cases) {
        // A new form for each case, because a parse leaves its values behind.
        InstallForm form;
        EXPECT_EQ(form.Parse(ParseJsonObject(c.text)), c.parses) << c.text;
    }
}

TEST(InstallForm, SectionsReadInOrderUntilTheFirstFailure) {
    InstallForm form;
    // These values are planted to show how far the parse gets: a section that it reaches loses its
    // planted value, even if the object lacks that section.
    form.language.error = 9;
    form.authenticationKey.key = "kept";
    form.finalized = true;
    // eula and tome_path come before game_dir and are read; language after it is not.
    EXPECT_FALSE(form.Parse(ParseJsonObject(R"({"eula": {"eula": true}, "tome_path": {"tome_dir": "/t"},
        "game_dir": {}, "language": {"list": ["x"]}})")));
    EXPECT_TRUE(form.eula.accepted);
    EXPECT_EQ(form.tomePath.folder, "/t");
    EXPECT_EQ(form.language.error, 9u);
    // The object has no "authentication_key", so reaching that section would have emptied the key;
    // the kept text shows that the parse stopped earlier.
    EXPECT_EQ(form.authenticationKey.key, "kept");
    // The flag is cleared only after the last section, which the failed parse did not reach.
    EXPECT_TRUE(form.finalized);

    // A later parse resets each section it reads, also a missing one.
    ASSERT_TRUE(form.Parse(ParseJsonObject(R"({"language": {"list": []}})")));
    EXPECT_FALSE(form.eula.accepted);
    EXPECT_EQ(form.tomePath.folder, "");
    // The planted 9 gives way to the default, since the section is reset before its members are
    // read.
    EXPECT_EQ(form.language.error, 0u);
    EXPECT_EQ(form.authenticationKey.key, "");
    // A form without "finalized" counts as not finalized, whatever the flag was before.
    EXPECT_FALSE(form.finalized);
}

}  // namespace
}  // namespace Agent
