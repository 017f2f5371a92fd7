/*
 * Checks the text side of a version query without a network: how codes become numbers and text,
 * how the request document is written, how a value is split at semicolons, and which reply records
 * end up in the map. The parser tests share one set of requests and read results through a lookup
 * that turns a missing entry into a visible marker.
 */
#include "bootstrapper/version_xml.h"

#include <gtest/gtest.h>

#include "bootstrapper/version_record.h"

namespace {

using Bootstrapper::FourCC;
using Bootstrapper::VersionRecord;
using Bootstrapper::VersionReplyMap;

// Two requests share the program and two share the component, so a match on one name alone would
// show up as a wrong entry.
std::vector<VersionRecord> Requests() {
    return {
        {FourCC("Agnt"), FourCC("cdn"), {}, "1"},
        {FourCC("Agnt"), FourCC("Win"), {}, "1"},
        {FourCC("KVSR"), FourCC("Win"), {}, "1"},
    };
}

// The key leaves its last two fields empty and still finds the entry, because records are ordered
// by program and component only. The marker keeps a missing entry apart from one with an empty
// value.
std::string ValueOf(const VersionReplyMap& replies, const char* program, const char* component) {
    auto it = replies.find(VersionRecord{FourCC(program), FourCC(component), {}, {}});
    return it == replies.end() ? "<none>" : it->second.value;
}

TEST(FourCC, BytesValueAndText) {
    FourCC cdn("cdn");
    // The first character takes the highest byte: 'c' is 0x63, 'd' 0x64, 'n' 0x6E, and the absent
    // fourth character counts as zero.
    EXPECT_EQ(cdn.ToUInt32(), 0x63646E00u);
    EXPECT_EQ(cdn.ToString(), "cdn");
    EXPECT_EQ(FourCC("Agnt").ToUInt32(), 0x41676E74u);
    // A fifth character is dropped.
    EXPECT_EQ(FourCC("KVSRX").ToString(), "KVSR");
    EXPECT_EQ(FourCC("").ToUInt32(), 0u);
    Bootstrapper::VersionRecordLess less;
    // "Agnt" < "KVSR" by program; for one program "Win" < "cdn" as upper case sorts first.
    EXPECT_TRUE(less({FourCC("Agnt"), FourCC("cdn"), {}, {}}, {FourCC("KVSR"), FourCC("Win"), {}, {}}));
    EXPECT_TRUE(less({FourCC("Agnt"), FourCC("Win"), {}, {}}, {FourCC("Agnt"), FourCC("cdn"), {}, {}}));
    // Equal codes with different remaining fields are not less, so those fields play no part in
    // the order.
    EXPECT_FALSE(less({FourCC("Agnt"), FourCC("Win"), "a", "b"}, {FourCC("Agnt"), FourCC("Win"), {}, {}}));
}

TEST(BuildVersionQueryXml, TheRequestDocument) {
    // The first component is given as four bytes with a zero at the end; that zero must not reach
    // the document, where the attribute reads cdn.
    std::vector<VersionRecord> records = {
        {FourCC("Agnt"), FourCC(std::string_view("cdn\0", 4)), {}, "1"},
        {FourCC("Agnt"), FourCC("Win"), {}, "1"},
        {FourCC("KVSR"), FourCC("Win"), {}, "1"},
    };
    EXPECT_EQ(Bootstrapper::BuildVersionQueryXml(records),
              R"(<version program="CLNT"><record program="Agnt" component="cdn" version="1" />)"
              R"(<record program="Agnt" component="Win" version="1" />)"
              R"(<record program="KVSR" component="Win" version="1" /></version>)");
    // A product code that is not plain letters cannot break the document.
    records = {{FourCC("A\"&<"), FourCC("Win"), {}, "1"}};
    EXPECT_EQ(Bootstrapper::BuildVersionQueryXml(records),
              R"(<version program="CLNT"><record program="A&quot;&amp;&lt;" component="Win")"
              R"( version="1" /></version>)");
}

// In the second case the semicolons cut four pieces: "  a " loses its front blanks and becomes "a
// ", " b " becomes "b ", the third is empty, and the last, all blanks, becomes empty too. An empty
// value still gives one empty element, so a list is not empty here.
TEST(SplitVersionValue, LeadingBlanksGoTrailingStay) {
    struct Case {
        const char* value;
        std::vector<std::string> list;
    } cases[] = {
        {"a;b;c;2500", {"a", "b", "c", "2500"}},
        {"  a ; b ;;  ", {"a ", "b ", "", ""}},
        {"", {""}},
        {";", {"", ""}},
        {"\t x", {"x"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Bootstrapper::SplitVersionValue(c.value), c.list) << c.value;
}

// Attributes are read in document order, which is why component before program finds nothing. In
// the layout case the line ends arrive as pieces of their own and are dropped, while the two
// blanks before u belong to the text and stay. In the last case the closing tag of v meets an open
// record, which fails the parse after the first value was already stored.
TEST(ParseVersionXml, MatchingRules) {
    struct Case {
        const char* name;
        const char* body;
        bool parses;
        const char* kvsr;
        const char* agentWin;
    } cases[] = {
        {"plain", R"(<v><record program="KVSR" component="Win">u;x;y;2500</record></v>)", true,
         "u;x;y;2500", "<none>"},
        {"component before program does not match",
         R"(<v><record component="Win" program="KVSR">u</record></v>)", true, "<none>", "<none>"},
        {"program is case-sensitive", R"(<v><record program="kvsr" component="Win">u</record></v>)",
         true, "<none>", "<none>"},
        {"each request answered once",
         R"(<v><record program="KVSR" component="Win">first</record>)"
         R"(<record program="KVSR" component="Win">second</record></v>)",
         true, "first", "<none>"},
        {"the program does not outlive its record",
         R"(<v><record program="KVSR"/><record component="Win">u</record></v>)", true, "<none>",
         "<none>"},
        {"other elements are not looked at",
         R"(<v><item program="Agnt" component="Win">no</item>)"
         R"(<record program="Agnt" component="Win">yes</record></v>)",
         true, "<none>", "yes"},
        {"an entity does not cut the value",
         R"(<v><record program="KVSR" component="Win">http://h/m?a=1&amp;b=2;x;y;7</record></v>)",
         true, "http://h/m?a=1&b=2;x;y;7", "<none>"},
        {"layout lines around the value",
         "<v><record program=\"KVSR\" component=\"Win\">\n  u;x;y;1\n</record></v>", true,
         "  u;x;y;1", "<none>"},
        {"CDATA", R"(<v><record program="KVSR" component="Win"><![CDATA[a&b]]></record></v>)", true,
         "a&b", "<none>"},
        {"not XML", "HTTP 200 but no XML", false, "<none>", "<none>"},
        {"entries before a break stay",
         R"(<v><record program="KVSR" component="Win">u</record><record></v>)", false, "u",
         "<none>"},
    };
    for (const Case& c : cases) {
        // A new map for each case, so no entry carries over.
        VersionReplyMap replies;
        EXPECT_EQ(Bootstrapper::ParseVersionXml(c.body, Requests(), &replies), c.parses) << c.name;
        EXPECT_EQ(ValueOf(replies, "KVSR", "Win"), c.kvsr) << c.name;
        // Both records are looked up each time, so a value stored under the wrong one is noticed.
        EXPECT_EQ(ValueOf(replies, "Agnt", "Win"), c.agentWin) << c.name;
    }
}

TEST(ParseVersionXml, ValuesSplitAcrossParserCallsAreWhole) {
    // Long values reach the handler in pieces; the parser is given one buffer, so force the
    // splits with entities and line references between the pieces.
    std::string url = "http://h/" + std::string(5000, 'x') + "?a=1&amp;b=2&amp;c=3";
    // The semicolons stay in the value here, as the parser stores the text unsplit and splitting
    // is a later step.
    std::string body = R"(<v><record program="Agnt" component="Win">r;;;;3100;)" + url +
                       "</record></v>";
    VersionReplyMap replies;
    ASSERT_TRUE(Bootstrapper::ParseVersionXml(body, Requests(), &replies));
    EXPECT_EQ(ValueOf(replies, "Agnt", "Win"),
              "r;;;;3100;http://h/" + std::string(5000, 'x') + "?a=1&b=2&c=3");
}

}  // namespace
