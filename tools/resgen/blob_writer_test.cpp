/*
 * Checks the layout the blob writers produce, the readers' answers on damaged data, and the
 * contents of the blobs embedded in the build. The layout tests build small tables from source
 * text, write them and decode fields with helpers that do not use the readers. The mutation tests
 * copy an embedded blob, damage it with Mutate and require that a returned view passes Inside. The
 * last test looks up known locales, keys and codes in the embedded blobs.
 */
#include "blob_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "blob_reader.h"
#include "platform/resources/resource_names.h"
#include "platform/resources/resources.h"

namespace resgen {
namespace {

// Reads without a bounds check, for blobs the test has just written. The top byte is widened
// first, since shifting it as an int could reach the sign bit.
uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t U16At(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
// Stops at the first NUL, so the offset must point at a terminated text.
std::string CStringAt(const std::vector<uint8_t>& b, size_t at) {
    return std::string(reinterpret_cast<const char*>(b.data() + at));
}

// Parse and build problems are reported as failures of the calling test, but the table is returned
// all the same.
TextTable Table(const TableSpec& spec, const std::string& source) {
    TextSource parsed;
    Diagnostics diagnostics;
    TextTable table;
    EXPECT_TRUE(ParseTextSource(source, "fixture.tsv", &parsed, &diagnostics));
    EXPECT_TRUE(BuildTextTable(parsed, spec, {}, &table, &diagnostics));
    for (const std::string& line : diagnostics) ADD_FAILURE() << line;
    return table;
}

TEST(StringTableBlob, LaysOutHeaderKeysAndBlocks) {
    TableSpec spec;
    // Two locales put the key offsets at 16 + 2 * 8 = 32, and two keys put the first name at 32 +
    // 2 * 2 = 36.
    spec.locales = {"deDE", "enUS"};
    // Written out of order: the blob lists the names in byte order.
    const TextTable table = Table(spec,
                                  "b_key\tenUS\tB\nb_key\tdeDE\tBe\n"
                                  "A_key\tenUS\tA\nA_key\tdeDE\tAh\n");
    std::vector<uint8_t> blob;
    Diagnostics diagnostics;
    ASSERT_TRUE(WriteStringTable(table, &blob, &diagnostics));

    EXPECT_EQ(std::memcmp(blob.data(), "Str\0", 4), 0);
    EXPECT_EQ(U32At(blob, 4), 1u);
    EXPECT_EQ(U32At(blob, 8), 2u);
    EXPECT_EQ(U32At(blob, 12), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&blob[16]), 4), "deDE");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&blob[24]), 4), "enUS");
    // Key offsets after the locale table, names right after them.
    EXPECT_EQ(U16At(blob, 32), 36u);
    EXPECT_EQ(CStringAt(blob, U16At(blob, 32)), "A_key");
    EXPECT_EQ(CStringAt(blob, U16At(blob, 34)), "b_key");
    const uint32_t de = U32At(blob, 20);
    // The deDE block holds 4 bytes of offsets and 6 of texts, so the enUS block starts at 58.
    const uint32_t en = U32At(blob, 28);
    EXPECT_EQ(de, 48u);  // 36 + "A_key\0b_key\0"
    // Text offsets count from their block.
    EXPECT_EQ(U16At(blob, de), 4u);
    EXPECT_EQ(CStringAt(blob, de + U16At(blob, de)), "Ah");
    EXPECT_EQ(CStringAt(blob, de + U16At(blob, de + 2)), "Be");
    EXPECT_EQ(CStringAt(blob, en + U16At(blob, en)), "A");
    EXPECT_EQ(CStringAt(blob, en + U16At(blob, en + 2)), "B");
    // The last block is 4 bytes of offsets and 4 of texts, "A" and "B" with their NULs, and
    // nothing follows it.
    EXPECT_EQ(blob.size(), en + 4 + 4u);
}

// Codes 11 and 1001 in every locale with rows; each locale marks its texts with its tag (and a
// letter of the script it must show), so that the checks pass and every table differs.
std::string TwoCodeCatalogue() {
    std::string source;
    for (const std::string locale : {"deDE", "enUS", "esES", "esMX", "frFR", "itIT", "koKR", "plPL",
                                     "ptBR", "ruRU", "zhCN", "zhTW"}) {
        // enUS gets no mark, so its texts end in the space before it, as the expected strings
        // below show.
        std::string mark = locale == "enUS" ? "" : locale;
        if (locale[0] == 'z') mark += "码";
        if (locale == "koKR") mark += "코드";
        if (locale == "ruRU") mark += "код";
        // 1001 is written before 11, so the test can show that the blob lists codes by number; as
        // text, 1001 would sort first.
        source += "1001\t" + locale + "\tCode {error_code} " + mark + "\n";
        source += "11\t" + locale + "\tBusy " + mark + "\n";
    }
    return source;
}

TEST(CatalogueBlob, LaysOutCodesAndSharedTables) {
    const TextTable table = Table(CatalogueSpec(0), TwoCodeCatalogue());
    std::vector<uint8_t> blob;
    Diagnostics diagnostics;
    ASSERT_TRUE(WriteCatalogue("BTS", table, &blob, &diagnostics));

    EXPECT_EQ(std::memcmp(blob.data(), "BTS\0", 4), 0);
    // The source has rows for 12 locales; enGB and ptPT share the texts of others and bring the
    // count to 14.
    EXPECT_EQ(U32At(blob, 4), 14u);
    EXPECT_EQ(U32At(blob, 8), 2u);
    EXPECT_EQ(U32At(blob, 12), 11u);
    EXPECT_EQ(U32At(blob, 16), 1001u);
    // The locale table starts after the 12-byte header and two 4-byte codes.
    const size_t locales = 20;
    const auto tag = [&](int i) {
        return std::string(reinterpret_cast<const char*>(&blob[locales + 8 * i]), 4);
    };
    const auto tableOf = [&](int i) { return U32At(blob, locales + 8 * i + 4); };
    EXPECT_EQ(tag(0), "deDE");
    EXPECT_EQ(tag(1), "enGB");
    EXPECT_EQ(tag(2), "enUS");
    EXPECT_EQ(tag(10), "ptPT");
    EXPECT_EQ(tag(13), "zhTW");
    EXPECT_EQ(tableOf(1), tableOf(2));   // enGB on enUS
    EXPECT_EQ(tableOf(10), tableOf(9));  // ptPT on ptBR
    const uint32_t en = tableOf(2);
    EXPECT_EQ(U32At(blob, en), 8u);  // offsets count from the text table
    EXPECT_EQ(CStringAt(blob, en + U32At(blob, en)), "Busy ");
    EXPECT_EQ(CStringAt(blob, en + U32At(blob, en + 4)), "Code {error_code} ");

    auto reader = CatalogueReader::Open(blob);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->Name(), "BTS");
    EXPECT_EQ(reader->Text("zhCN", 11), "Busy zhCN码");
    EXPECT_EQ(reader->Text("enGB", 1001), "Code {error_code} ");
    // An unknown locale and an unknown code give nothing, not a fallback text.
    EXPECT_FALSE(reader->Text("jaJP", 11));
    EXPECT_FALSE(reader->Text("enUS", 12));
}

// Damaged copies of the blobs the build embedded: every answer is a text that lies inside the
// blob, or nothing. Under the sanitizers a read past the bytes ends the test.
std::vector<uint8_t> Embedded(const char* type, const char* name) {
    auto bytes = platform::resources::Find(type, name);
    EXPECT_TRUE(bytes) << name;
    // A copy is needed because the mutation tests alter the bytes. A missing blob gives an empty
    // vector, which Open refuses, so the caller's ASSERT ends the test.
    return bytes ? std::vector<uint8_t>(bytes->begin(), bytes->end()) : std::vector<uint8_t>();
}

// Makes up to four random edits. Truncation can empty the blob, and a random position has no valid
// range then, so the loop tests for emptiness before each edit.
void Mutate(std::mt19937& random, std::vector<uint8_t>* blob) {
    std::uniform_int_distribution<int> kind(0, 5);
    const auto at = [&]() {
        return std::uniform_int_distribution<size_t>(0, blob->size() - 1)(random);
    };
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits && !blob->empty(); ++e) {
        switch (kind(random)) {
            case 0:
                (*blob)[at()] ^= static_cast<uint8_t>(1u << (random() % 8));
                break;
            case 1:
                (*blob)[at()] = static_cast<uint8_t>(random());
                break;
            case 2:
                (*blob)[at()] = 0xFF;
                break;
            case 3:
                (*blob)[at()] = 0;
                break;
            case 4:
                // The new size is drawn from below the current one, so this always shortens the
                // blob.
                blob->resize(at());
                break;
            case 5: {  // an offset or count taken to its limit
                // Rounded down to an even position, where the fields of the fixed tables begin;
                // four bytes cover one 32-bit value or two 16-bit ones.
                const size_t i = at() & ~size_t{1};
                for (size_t k = i; k < i + 4 && k < blob->size(); ++k) (*blob)[k] = 0xFF;
                break;
            }
        }
    }
}

bool Inside(const std::vector<uint8_t>& blob, std::string_view text) {
    const auto* start = reinterpret_cast<const char*>(blob.data());
    // The strict comparison leaves room for the terminator: in a 10-byte blob a 3-character text
    // may start at 6, with its NUL at 9. It also has to hold before that byte is read.
    return text.data() >= start && text.data() + text.size() < start + blob.size() &&
           text.data()[text.size()] == '\0';
}

TEST(BlobMutation, DamagedStringTablesAnswerInsideOrNothing) {
    const std::vector<uint8_t> original =
        Embedded(platform::resources::kStringsType, platform::resources::kStringsName);
    // If the undamaged blob did not open, the rounds could all be skipped and the test would prove
    // nothing.
    ASSERT_TRUE(StringTableReader::Open(original));
    const char* keys[] = {"Btn_Cancel", "Bytes", "WindowTitle_KVSetup", "Installing_App"};
    const char* locales[] = {"enUS", "zhCN", "zhTW", "deDE"};
    // A fixed seed repeats the same damage on each run, so a failure can be reproduced.
    std::mt19937 random(20240611);
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> blob = original;
        Mutate(random, &blob);
        auto reader = StringTableReader::Open(blob);
        // Refusing a damaged header is a valid outcome.
        if (!reader) continue;
        // Damage can raise the key count, so the number of names read is capped.
        for (uint32_t i = 0; i < std::min<uint32_t>(reader->KeyCount(), 64); ++i)
            if (auto key = reader->Key(i)) {
                EXPECT_TRUE(Inside(blob, *key));
            }
        for (const char* locale : locales)
            for (const char* key : keys)
                if (auto text = reader->Text(locale, key)) {
                    EXPECT_TRUE(Inside(blob, *text));
                }
    }
}

TEST(BlobMutation, DamagedCataloguesAnswerInsideOrNothing) {
    for (const char* name :
         {platform::resources::kSetupCatalogueName, platform::resources::kAgentCatalogueName}) {
        const std::vector<uint8_t> original =
            Embedded(platform::resources::kErrorCatalogueType, name);
        ASSERT_TRUE(CatalogueReader::Open(original)) << name;
        // The list mixes codes that a catalogue holds with ones it lacks, such as 2511 and 9999
        // for the agent catalogue, so both outcomes of the search are tried.
        const uint32_t codes[] = {1, 11, 12, 1001, 2000, 2511, 3003, 9999};
        const char* locales[] = {"enUS", "enGB", "zhCN", "ptPT", "koKR"};
        // The seed depends on the name's first letter but stays the same from run to run.
        std::mt19937 random(7 + name[0]);
        for (int round = 0; round < 3000; ++round) {
            std::vector<uint8_t> blob = original;
            Mutate(random, &blob);
            auto reader = CatalogueReader::Open(blob);
            if (!reader) continue;
            for (const char* locale : locales)
                for (uint32_t code : codes)
                    if (auto text = reader->Text(locale, code)) {
                        EXPECT_TRUE(Inside(blob, *text));
                    }
        }
    }
}

TEST(EmbeddedBlobs, HoldEveryLocaleAndTheTextsTheProgramRelies) {
    const std::vector<uint8_t> strings =
        Embedded(platform::resources::kStringsType, platform::resources::kStringsName);
    auto table = StringTableReader::Open(strings);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->LocaleCount(), 12u);
    EXPECT_EQ(table->KeyCount(), 35u);
    EXPECT_EQ(table->Text("enUS", "Btn_Cancel"), "Cancel");
    EXPECT_EQ(table->Text("enUS", "Installing_App"), "Installing Halvane... (%d%%)");
    EXPECT_EQ(table->Text("enUS", "Kilobytes"), "%s KB");
    EXPECT_EQ(table->Text("enUS", "Uninstall_Header"), "(placeholder)");
    // Key lookup is exact, including case.
    EXPECT_FALSE(table->Text("enUS", "btn_cancel"));
    // Strictly ascending names also rule out duplicates, of which a lookup would reach just the
    // first.
    for (uint32_t i = 1; i < table->KeyCount(); ++i) EXPECT_LT(*table->Key(i - 1), *table->Key(i));

    const std::vector<uint8_t> bts = Embedded(platform::resources::kErrorCatalogueType,
                                              platform::resources::kSetupCatalogueName);
    auto setup = CatalogueReader::Open(bts);
    ASSERT_TRUE(setup);
    EXPECT_EQ(setup->CodeCount(), 39u);
    EXPECT_EQ(setup->LocaleCount(), 14u);
    EXPECT_EQ(setup->Text("enUS", 1001),
              "Whoops! Looks like something broke. Error Code: {error_code}");
    // enGB shares the enUS texts, while koKR must have its own.
    EXPECT_EQ(setup->Text("enGB", 12), setup->Text("enUS", 12));
    EXPECT_NE(setup->Text("koKR", 12), setup->Text("enUS", 12));
    // Codes outside the catalogue give nothing, even right next to one it holds, as 1000 is to
    // 1001.
    EXPECT_FALSE(setup->Text("enUS", 1));
    EXPECT_FALSE(setup->Text("enUS", 1000));

    const std::vector<uint8_t> agt = Embedded(platform::resources::kErrorCatalogueType,
                                              platform::resources::kAgentCatalogueName);
    auto agent = CatalogueReader::Open(agt);
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->CodeCount(), 97u);
    EXPECT_EQ(agent->Text("enUS", 2511),
              "We can't install {game_name} because your operating system doesn't meet the "
              "minimum specs to run it.\n\nYour OS: {current_spec}\nMinimum: {min_spec}");
    EXPECT_EQ(agent->Text("ptPT", 805), agent->Text("ptBR", 805));
    EXPECT_FALSE(agent->Text("enUS", 9999));
}

}  // namespace
}  // namespace resgen
