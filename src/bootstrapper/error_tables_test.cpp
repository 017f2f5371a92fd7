/*
 * Checks error texts from the raw catalogue bytes up to the finished message. The fixture builds
 * small catalogues in memory, registers them as resources and loads a string table, since the
 * locale comes from there; each message test then binds a locale before asking for texts. Separate
 * tests cover placeholder replacement, the help link and lookups in randomly damaged catalogues.
 */
#include "bootstrapper/error_tables.h"

#include <gtest/gtest.h>

#include <random>

#include "bootstrapper/placeholders.h"
#include "bootstrapper/string_table.h"
#include "platform/resources/resource_names.h"
#include "platform/resources/resources.h"
#include "support/resource_blob_support.h"

namespace Bootstrapper {
namespace {

// Codes and texts are matched by position: the third code, 12, belongs to the third text of each
// list.
const std::vector<uint32_t> kSetupCodes = {10, 11, 12, 13, 1001, 2000};
const std::vector<std::vector<std::string>> kSetupTexts = {
    {"In use by another account.", "Another copy is running.", "Your hard drive is full!",
     "Patching \"{filename}\".", "Whoops! Looks like something broke. Error Code: {error_code}",
     "Whoops! Looks like something broke. {message}"},
    {"다른 계정.", "다른 복사본.", "하드 드라이브가 가득 찼습니다!", "\"{filename}\" 패치 중.",
     "오류 코드: {error_code}", "오류: {message}"},
};
const std::vector<uint32_t> kAgentCodes = {805, 2602};
const std::vector<std::vector<std::string>> kAgentTexts = {
    {"There's already a folder named {error_message} here.",
     "We're trying to patch \"{filename}\" but it's running so we can't.  Please close it and "
     "try again."},
    {"{error_message} 폴더가 이미 있습니다.", "\"{filename}\" 파일이 실행 중입니다."},
};
// The number picks a list from the texts above, so enGB and enUS point to one shared table.
const std::vector<zvtest::CatalogueLocale> kCatalogueLocales = {
    {"enGB", 0}, {"enUS", 0}, {"koKR", 1}};

class CatalogueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The blobs are kept in the fixture because ErrorTable only views its bytes, and they have
        // to exist for as long as the tables do.
        setup_ = zvtest::BuildCatalogueBlob("BTS", kSetupCodes, kCatalogueLocales, kSetupTexts);
        agent_ = zvtest::BuildCatalogueBlob("AGT", kAgentCodes, kCatalogueLocales, kAgentTexts);
        strings_ = zvtest::BuildStringTableBlob({"enUS", "jaJP", "koKR"}, {"Btn_Cancel"},
                                                {{"Cancel"}, {"Cancel"}, {"취소"}});
        GlobalStringTable().Load(strings_);
        platform::resources::SetEntry(platform::resources::kErrorCatalogueType, "BTS",
                                      std::span<const uint8_t>(setup_));
        platform::resources::SetEntry(platform::resources::kErrorCatalogueType, "AGT",
                                      std::span<const uint8_t>(agent_));
    }
    void TearDown() override {
        // The tables go first, while the bytes they view are still alive.
        FreeErrorTables();
        GlobalStringTable().Clear();
    }

    void Bind(LocaleCode locale) {
        // The order matters: LoadErrorTables reads the locale once, when it is called.
        SelectLocale(locale);
        LoadErrorTables();
    }

    platform::resources::ScopedEntries entries_;
    std::vector<uint8_t> setup_, agent_, strings_;
};

TEST_F(CatalogueTest, TablesByCodeAndLocale) {
    ErrorTable table = ErrorTable::BuildIndex(setup_);
    EXPECT_EQ(table.FindText(12), "Your hard drive is full!");
    // 14 is in no list, and -1 becomes the unsigned key 0xFFFFFFFF; neither is in the index.
    EXPECT_FALSE(table.FindText(14));
    EXPECT_FALSE(table.FindText(-1));
    // Tags compare exactly; enGB shares the enUS table.
    EXPECT_TRUE(table.FindLocale("koKR"));
    EXPECT_FALSE(table.FindLocale("kokr"));
    EXPECT_FALSE(table.FindLocale("jaJP"));
    EXPECT_EQ(table.FindLocale("enGB"), table.FindLocale("enUS"));
    // A failed selection must not disturb the current one, so the next lookup still gives the
    // English text.
    EXPECT_FALSE(table.SelectLocale("jaJP"));
    EXPECT_EQ(table.FindText(12), "Your hard drive is full!");
    EXPECT_TRUE(table.SelectLocale("koKR"));
    EXPECT_EQ(table.FindText(12), "하드 드라이브가 가득 찼습니다!");
}

TEST_F(CatalogueTest, FirstOccurrenceOfACodeWins) {
    // Both entries carry code 12, at index 0 and 1, and each has its own text, so the result shows
    // which index was kept.
    auto blob = zvtest::BuildCatalogueBlob("BTS", {12, 12}, {{"enUS", 0}}, {{"first", "second"}});
    EXPECT_EQ(ErrorTable::BuildIndex(blob).FindText(12), "first");
}

TEST_F(CatalogueTest, MessagesWithPlaceholdersFilled) {
    Bind(kLocaleEnUS);
    EXPECT_EQ(SelectedErrorLocale(), "enUS");
    // The rows cover a plain text, a filled placeholder, and one left as written because no detail
    // was given for it. The unknown agent code 9999 gets the setup catalogue's text for 1001, with
    // its own number filled in.
    struct Case {
        bool agent;
        int32_t code;
        ErrorDetails details;
        const char* message;
    } cases[] = {
        {false, 12, {}, "Your hard drive is full!"},
        {false, 13, {{"filename", "a.exe"}}, "Patching \"a.exe\"."},
        {false, 13, {}, "Patching \"{filename}\"."},
        {false, 2000, {{"message", "bad cast"}}, "Whoops! Looks like something broke. bad cast"},
        // A setup code without a text shows the text of 1001 with the code.
        {false, 1, {}, "Whoops! Looks like something broke. Error Code: 1"},
        {true,
         805,
         {{"error_message", "C:\\Games"}},
         "There's already a folder named C:\\Games here."},
        {true,
         2602,
         {{"filename", "b.exe"}},
         "We're trying to patch \"b.exe\" but it's running so we can't.  Please close it and try "
         "again."},
        {true, 9999, {}, "Whoops! Looks like something broke. Error Code: 9999"},
    };
    for (const Case& c : cases) {
        const std::string message = c.agent ? AgentErrorMessage(c.code, c.details)
                                            : BootstrapperErrorMessage(c.code, c.details);
        EXPECT_EQ(message, c.message) << c.code;
    }
}

TEST_F(CatalogueTest, BoundInTheStringTablesLocale) {
    Bind(kLocaleKoKR);
    EXPECT_EQ(BootstrapperErrorMessage(12, {}), "하드 드라이브가 가득 찼습니다!");
    EXPECT_EQ(AgentErrorMessage(2602, {{"filename", "a"}}), "\"a\" 파일이 실행 중입니다.");
    // The string table turns jaJP into enUS, so both catalogues stay on enUS.
    Bind(kLocaleJaJP);
    EXPECT_EQ(SelectedErrorLocale(), "enUS");
    EXPECT_EQ(BootstrapperErrorMessage(12, {}), "Your hard drive is full!");
    // Binding is a snapshot: a later locale change does not rebind.
    SelectLocale(kLocaleKoKR);
    EXPECT_EQ(BootstrapperErrorMessage(12, {}), "Your hard drive is full!");
}

TEST_F(CatalogueTest, MissingCataloguesGiveEmptyMessages) {
    // Removed before binding, because LoadErrorTables is what looks the resources up.
    platform::resources::RemoveEntry(platform::resources::kErrorCatalogueType, "AGT");
    Bind(kLocaleEnUS);
    // With no agent table at all the answer is empty; the text of 1001 is used only when the table
    // exists but lacks the code.
    EXPECT_EQ(AgentErrorMessage(2602, {}), "");
    EXPECT_EQ(BootstrapperErrorMessage(12, {}), "Your hard drive is full!");
    FreeErrorTables();
    EXPECT_EQ(BootstrapperErrorMessage(12, {}), "");
}

TEST(Placeholders, ReplaceWholeKeysOnly) {
    // A placeholder must close right after its key or after the suffix ":bytes" or ":bps", so
    // "{size:kb}" and unclosed braces stay as they are. The "{file}{file}" row has a value that
    // looks like its own placeholder and shows that inserted text is not searched again for the
    // same key.
    struct Case {
        const char* message;
        ErrorDetails details;
        const char* result;
    } cases[] = {
        {"{file} and {filename}", {{"file", "a"}, {"filename", "b"}}, "a and b"},
        {"{filename}{file}", {{"file", "a"}}, "{filename}a"},
        {"{file}{file}", {{"file", "{file}"}}, "{file}{file}"},
        {"{size:bytes} at {rate:bps}", {{"size", "5"}, {"rate", "7"}}, "5 at 7"},
        {"{size:kb}", {{"size", "5"}}, "{size:kb}"},
        // A unit suffix further on does not make a colon a placeholder.
        {"{size: only later :bytes}", {{"size", "5"}}, "{size: only later :bytes}"},
        {"{size:bytes", {{"size", "5"}}, "{size:bytes"},
        {"ends with {file", {{"file", "a"}}, "ends with {file"},
        {"{missing} stays", {{"file", "a"}}, "{missing} stays"},
        {"", {{"file", "a"}}, ""},
        // Entries apply in key order, so a later key may fill what an earlier value brought.
        {"{a}", {{"a", "{b}"}, {"b", "x"}}, "x"},
    };
    for (const Case& c : cases) {
        std::string message = c.message;
        FillPlaceholders(c.details, message);
        EXPECT_EQ(message, c.result) << c.message;
    }
}

TEST(HelpLink, LocaleAndCodeInThePath) {
    // The code ends in eight upper-case hexadecimal digits, so 11 becomes 0000000B.
    const std::string url = ErrorHelpUrl("zhCN", BootstrapperErrorCode(11));
    EXPECT_EQ(url.rfind("http://", 0), 0u) << url;
    const std::string tail = "/App/zhCN/setup/error/ZVNQHNBTS0000000B";
    // Stops the test here if the link is too short, since the subtraction below would wrap around.
    ASSERT_GE(url.size(), tail.size());
    EXPECT_EQ(url.substr(url.size() - tail.size()), tail);
    EXPECT_EQ(url, "http://help.localhost" + tail);
}

TEST(CatalogueMutation, DamagedBlobsStayInBounds) {
    const std::vector<uint8_t> original =
        zvtest::BuildCatalogueBlob("BTS", kSetupCodes, kCatalogueLocales, kSetupTexts);
    // A fixed seed makes each run damage the same bytes, so a failure can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 4000; ++round) {
        std::vector<uint8_t> bytes = original;
        // One to four bytes change per round. About a third of the changes write 0xFF, which tends
        // to give huge counts and offsets, and about one round in four also cuts the blob short,
        // possibly to nothing.
        const int flips = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < flips; ++i) {
            const size_t at = random() % bytes.size();
            bytes[at] = (random() % 3 == 0) ? 0xFF : static_cast<uint8_t>(random());
        }
        if (random() % 4 == 0) bytes.resize(random() % bytes.size());
        // A vector that was cut short keeps its old capacity. Copying it gives an allocation made
        // for the remaining bytes, so a memory checker can notice a read past the end.
        const std::vector<uint8_t> blob(bytes.begin(), bytes.end());
        ErrorTable table = ErrorTable::BuildIndex(blob);
        for (const char* tag : {"enUS", "koKR", "enGB"}) {
            // The result is not checked, because damage may have removed the locale; the lookups
            // then run with the earlier selection or with none.
            table.SelectLocale(tag);
            for (int32_t code : {10, 11, 12, 13, 1001, 2000, 14, -1}) {
                auto text = table.FindText(code);
                // No text is a valid answer for damaged data; only a text that is returned has to
                // lie inside the blob.
                if (!text) continue;
                const auto* start = reinterpret_cast<const uint8_t*>(text->data());
                ASSERT_GE(start, blob.data());
                // One past the last byte is allowed, as an end position may equal the end of the
                // blob.
                ASSERT_LE(start + text->size(), blob.data() + blob.size());
            }
        }
    }
}

}  // namespace
}  // namespace Bootstrapper
