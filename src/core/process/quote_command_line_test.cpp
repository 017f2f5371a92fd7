/*
 * Tests quoting from both sides. One test compares the exact text produced for chosen arguments;
 * the other feeds the result to a small parser written here and expects the original arguments
 * back. The parser follows the reading rules independently of the quoting code, so an error in one
 * is not hidden by the other.
 */
#include "core/process/quote_command_line.h"

#include <gtest/gtest.h>

namespace Zelvarn::System {
namespace {

// The C runtime's reading of a command line (CommandLineToArgvW): blanks outside quotes
// separate; 2n backslashes and a quote give n backslashes and open or close quoting; 2n+1
// backslashes and a quote give n backslashes and a literal quote; other backslashes are
// literal.
std::vector<std::string> ParseCommandLine(const std::string& line) {
    std::vector<std::string> arguments;
    std::string current;
    // inArgument is kept apart from current because "" opens an argument without adding a
    // character, and it must still be stored as an empty one.
    bool inArgument = false, quoted = false;
    for (size_t i = 0; i < line.size();) {
        char c = line[i];
        if (!quoted && (c == ' ' || c == '\t')) {
            if (inArgument) arguments.push_back(current);
            current.clear();
            inArgument = false;
            ++i;
            continue;
        }
        inArgument = true;
        if (c == '\\') {
            size_t run = 0;
            while (i < line.size() && line[i] == '\\') ++run, ++i;
            // Three backslashes and a quote give one backslash and a literal quote, which is
            // consumed here. Two give one backslash, and the quote is left for the next round,
            // where it toggles quoting.
            if (i < line.size() && line[i] == '"') {
                current.append(run / 2, '\\');
                if (run % 2) {
                    current.push_back('"');
                    ++i;
                }
            } else {
                current.append(run, '\\');
            }
        } else if (c == '"') {
            quoted = !quoted;
            ++i;
        } else {
            current.push_back(c);
            ++i;
        }
    }
    // The last argument has no blank after it to store it.
    if (inArgument) arguments.push_back(current);
    return arguments;
}

TEST(QuoteCommandLine, QuotesOnlyWhatNeedsIt) {
    struct Case {
        std::vector<std::string> arguments;
        const char* line;
    } cases[] = {
        {{"a b", "--x=\"y\""}, R"("a b" "--x=\"y\"")"},
        {{"plain", "--mode=setup"}, "plain --mode=setup"},
        {{"C:\\Program Files\\", "next"}, R"("C:\Program Files\\" next)"},
        {{"a\\\"b"}, R"("a\\\"b")"},
        {{"C:\\dir\\file"}, R"(C:\dir\file)"},
        {{""}, R"("")"},
        {{"line\nfeed"}, "\"line\nfeed\""},
        {{}, ""},
    };
    for (const Case& c : cases) {
        // Old content must be cleared, which the empty argument list shows most directly.
        std::string line = "stale";
        EXPECT_TRUE(QuoteCommandLine(c.arguments, &line));
        EXPECT_EQ(line, c.line);
    }
}

TEST(QuoteCommandLine, EveryArgumentComesBackWhole) {
    const std::vector<std::string> arguments = {
        "with space",
        "tab\there",
        "quote\"inside",
        "\"",
        "trailing\\",
        "trailing\\\\",
        "\\\"",
        "a\\\\\"b",
        "line\nfeed\n\nruns",
        "",
        "\\\\server\\share\\",
        "--elevated --mode=\"setup\"",
        "\xff\xfe\x01",
        std::string(1100, 'x'),
    };
    std::string line;
    ASSERT_TRUE(QuoteCommandLine(arguments, &line));
    EXPECT_EQ(ParseCommandLine(line), arguments) << line;
}

}  // namespace
}  // namespace Zelvarn::System
