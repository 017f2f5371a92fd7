/*
 * Runs whole command lines through OptionReader and compares the steps with a list of texts, then
 * tries ParsePort on single words. Writing each step as text lets one comparison cover the kind,
 * the order and the fault at the end.
 */
#include "option_reader.h"

#include <gtest/gtest.h>

namespace {

// Reads the whole line: each step as "name=value", "operand:word" or "help", then "error:..."
// if it stopped on a fault.
std::vector<std::string> ReadAll(std::vector<const char*> words, bool operands) {
    // Next starts at index 1, so a program name has to fill index 0.
    words.insert(words.begin(), "prog");
    tools::OptionReader reader(static_cast<int>(words.size()), words.data(), {"--port", "--out"},
                               operands);
    std::vector<std::string> steps;
    while (reader.Next()) {
        if (reader.help())
            steps.push_back("help");
        else if (reader.operand())
            steps.push_back("operand:" + reader.value());
        else
            steps.push_back(reader.name() + "=" + reader.value());
    }
    if (!reader.error().empty()) steps.push_back("error:" + reader.error());
    return steps;
}

// "--out --port" shows that a known option takes the next word whatever it looks like. A help
// request does not end the walk, so the unknown word after it is still reported. With operands
// allowed, "-b" is an operand because just two dashes mark an option, while a bare "--" counts as
// an unknown option.
TEST(OptionReader, KnowsTheOptionBeforeItAsksForAValue) {
    struct Case {
        std::vector<const char*> words;
        bool operands;
        std::vector<std::string> steps;
    } cases[] = {
        {{}, false, {}},
        {{"--port", "1", "--out", "d"}, false, {"--port=1", "--out=d"}},
        {{"--out", "--port"}, false, {"--out=--port"}},
        {{"--port"}, false, {"error:missing value for --port (see --help)"}},
        {{"--port", "1", "--bogus"}, false, {"--port=1", "error:unknown option --bogus (see --help)"}},
        {{"--bogus", "1", "--port", "2"}, false, {"error:unknown option --bogus (see --help)"}},
        {{"file"}, false, {"error:unknown option file (see --help)"}},
        {{"-h"}, false, {"help"}},
        {{"--port", "1", "--help", "--bogus"}, false,
         {"--port=1", "help", "error:unknown option --bogus (see --help)"}},
        {{"a", "--out", "d", "-b"}, true, {"operand:a", "--out=d", "operand:-b"}},
        {{"a", "--"}, true, {"operand:a", "error:unknown option -- (see --help)"}},
    };
    for (const Case& c : cases) {
        // The case without words has no first word to print, hence the empty text.
        EXPECT_EQ(ReadAll(c.words, c.operands), c.steps) << (c.words.empty() ? "" : c.words[0]);
    }
}

TEST(ParsePort, DecimalFromZeroTo65535) {
    struct Case {
        const char* text;
        bool ok;
        uint16_t port;
    } cases[] = {
        {"0", true, 0}, {"8080", true, 8080}, {"65535", true, 65535}, {"65536", false, 0},
        {"", false, 0}, {"80x", false, 0},    {"x", false, 0},
    };
    for (const Case& c : cases) {
        uint16_t port = 0;
        EXPECT_EQ(tools::ParsePort(c.text, &port), c.ok) << c.text;
        // A refused text has no port to compare.
        if (c.ok) {
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

}  // namespace
