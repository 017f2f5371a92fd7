/*
 * Turns JSON text into an Object in two passes. Scan first cuts the whole input into a vector of
 * tokens, decoding string escapes on the way; ParseObject, ParseArray and ParseElement then walk
 * that vector by recursive descent through the cursor in TokenStream. A character fault anywhere
 * is therefore thrown before any parsing fault, and before the object is touched. The two
 * recursive container parsers share depth_, which bounds the recursion.
 */
#include "json/reader.h"

#include <locale.h>
#include <stdlib.h>

namespace json {

namespace {

// The C locale's isspace, whatever locale the process runs in; bytes of 0x80 and above are
// never blanks.
bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The byte of a "\u00XX" escape with XX below 0x80, or -1. Wider code points would need a
// character set, which this reader does not have.
int AsciiEscape(std::string_view digits) {
    if (digits.size() < 4) return -1;
    int value = 0;
    // The view passed in is the whole rest of the input, so only its first four characters are
    // read. For 0041 value goes 0, 0, 4, 65, the byte of A; 00e9 gives 233 and is refused below.
    for (char c : digits.substr(0, 4)) {
        const int digit = HexValue(c);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value < 0x80 ? value : -1;
}

// Accepts any mix of these characters, so 1-2 becomes one token, which ParseNumber then refuses.
bool IsNumberChar(char c) {
    return IsDigit(c) || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+';
}

// strtod in the C locale, so a decimal comma locale cannot change what a number means.
double ParseDouble(const char* text, char** end) {
    // Created once, on the first call, and kept for the life of the process. If newlocale fails,
    // the null handle selects plain strtod, which follows the process locale.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return c_locale ? strtod_l(text, end, c_locale) : strtod(text, end);
}

// Counts the nesting of objects and arrays for the span of one parse call.
class NestingScope {
  public:
    explicit NestingScope(int& depth) : depth_(depth) { ++depth_; }
    // Runs on a throw as well, so depth_ goes back down however the parse call ends. A copy would
    // lower it twice, hence the deleted copy operations.
    ~NestingScope() { --depth_; }
    NestingScope(const NestingScope&) = delete;
    NestingScope& operator=(const NestingScope&) = delete;

  private:
    int& depth_;
};

}  // namespace

// A new Reader for each call starts depth_ at zero. The object is not emptied first, so members it
// already holds stay.
void Reader::Read(std::string_view text, Object& object) {
    Reader reader;
    reader.ReadDocument(text, object);
}

void Reader::ReadDocument(std::string_view text, Object& object) {
    InputStream input{text, {}};
    TokenStream tokens;
    Scan(tokens, input);

    ParseObject(object, tokens);
    // The top-level object must be the last thing in the text: in {}{} the second opening brace is
    // reported at offset 2.
    if (!tokens.AtEnd()) {
        const Token& token = tokens.Peek();
        throw ParseException("Expected End of token stream; found " + token.value, token.begin,
                             token.end);
    }
}

// Callers make sure that input is left, since the index is not bounds checked. Every consumed byte
// passes through here, which keeps line, column and offset in step; columns count bytes, so a
// two-byte UTF-8 character advances by two.
char Reader::NextChar(InputStream& input) {
    char c = input.text[input.location.offset++];
    if (c == '\n') {
        ++input.location.line;
        input.location.column = 0;
    } else {
        ++input.location.column;
    }
    return c;
}

void Reader::Scan(TokenStream& tokens, InputStream& input) {
    while (!input.AtEnd()) {
        while (!input.AtEnd() && IsSpace(input.Peek())) NextChar(input);
        if (input.AtEnd()) break;

        Token token;
        token.begin = input.location;
        char c = input.Peek();
        switch (c) {
            case '{':
            case '}':
            case '[':
            case ']':
            case ',':
            case ':':
                token.value = std::string(1, c);
                MatchExpectedString(token.value, input);
                token.kind = c == '{'   ? Token::kObjectBegin
                             : c == '}' ? Token::kObjectEnd
                             : c == '[' ? Token::kArrayBegin
                             : c == ']' ? Token::kArrayEnd
                             : c == ',' ? Token::kNextElement
                                        : Token::kMemberAssign;
                break;
            case '"':
                ScanString(token.value, input);
                token.kind = Token::kString;
                break;
            case 't':
            case 'f':
                token.value = c == 't' ? "true" : "false";
                // The first letter commits to the whole word, so tru} fails at the brace. Nothing
                // checks what follows: truefalse gives two tokens, left for the parser to refuse.
                MatchExpectedString(token.value, input);
                token.kind = Token::kBoolean;
                break;
            case 'n':
                token.value = "null";
                MatchExpectedString(token.value, input);
                token.kind = Token::kNull;
                break;
            default:
                // Narrower than IsNumberChar, so +1 and .5 are refused here although both
                // characters may occur later in a number.
                if (c != '-' && !IsDigit(c))
                    throw ScanException(std::string("Unexpected character in stream: ") + c,
                                        input.location);
                ScanNumber(token.value, input);
                token.kind = Token::kNumber;
                break;
        }
        token.end = input.location;
        tokens.tokens.push_back(std::move(token));
    }
}

void Reader::MatchExpectedString(std::string_view expected, InputStream& input) {
    for (char wanted : expected) {
        // A mismatching character has already been consumed, so the reported location is one past
        // it.
        if (input.AtEnd() || NextChar(input) != wanted)
            throw ScanException("Expected string: " + std::string(expected), input.location);
    }
}

void Reader::ScanString(std::string& out, InputStream& input) {
    MatchExpectedString("\"", input);
    while (!input.AtEnd() && input.Peek() != '"') {
        char c = NextChar(input);
        // A backslash at the very end is kept; the missing closing quote is reported below.
        if (c == '\\' && !input.AtEnd()) {
            c = NextChar(input);
            switch (c) {
                case '"':
                case '/':
                case '\\':
                    break;
                case 'b':
                    c = '\b';
                    break;
                case 'f':
                    c = '\f';
                    break;
                case 'n':
                    c = '\n';
                    break;
                case 'r':
                    c = '\r';
                    break;
                case 't':
                    c = '\t';
                    break;
                case 'u':
                    // Looks ahead without consuming, so a refused escape is reported just after
                    // the u, and c still holds that letter for the message.
                    if (int byte = AsciiEscape(input.text.substr(input.location.offset));
                        byte >= 0) {
                        for (int i = 0; i < 4; ++i) NextChar(input);
                        c = static_cast<char>(byte);
                        break;
                    }
                    [[fallthrough]];
                default:
                    throw ScanException(
                        std::string("Unrecognized escape sequence found in string: \\") + c,
                        input.location);
            }
        }
        out.push_back(c);
    }
    MatchExpectedString("\"", input);
}

void Reader::ScanNumber(std::string& out, InputStream& input) {
    while (!input.AtEnd() && IsNumberChar(input.Peek())) out.push_back(NextChar(input));
}

// Consumes one token and returns its text. The reference points into the token vector, which does
// not change during parsing, so it stays valid as the cursor moves on.
const std::string& Reader::MatchExpectedToken(Token::Kind kind, TokenStream& tokens) {
    if (tokens.AtEnd()) throw ParseException("Unexpected End of token stream", {}, {});
    const Token& token = tokens.Get();
    if (token.kind != kind)
        throw ParseException("Unexpected token: " + token.value, token.begin, token.end);
    return token.value;
}

void Reader::ParseElement(UnknownElement& element, TokenStream& tokens) {
    if (tokens.AtEnd()) throw ParseException("Unexpected end of token stream", {}, {});
    const Token& token = tokens.Peek();
    switch (token.kind) {
        case Token::kObjectBegin:
            ParseObject(element.ToObject(), tokens);
            break;
        case Token::kArrayBegin:
            ParseArray(element.ToArray(), tokens);
            break;
        case Token::kString:
            element.ToString() = MatchExpectedToken(Token::kString, tokens);
            break;
        case Token::kNumber:
            ParseNumber(element.ToNumber(), tokens);
            break;
        case Token::kBoolean:
            element.ToBoolean() = MatchExpectedToken(Token::kBoolean, tokens) == "true";
            break;
        case Token::kNull:
            MatchExpectedToken(Token::kNull, tokens);
            element.ToNull();
            break;
        default:
            throw ParseException("Unexpected token: " + token.value, token.begin, token.end);
    }
}

void Reader::ParseObject(Object& object, TokenStream& tokens) {
    // Counted before the check, so depth_ includes this object: level 512 passes and level 513
    // throws before it recurses further.
    NestingScope nesting(depth_);
    CheckDepth(tokens);
    MatchExpectedToken(Token::kObjectBegin, tokens);

    bool more = !tokens.AtEnd() && tokens.Peek().kind != Token::kObjectEnd;
    while (more) {
        Object::Member member(MatchExpectedToken(Token::kString, tokens));
        const Token& name_token = tokens.Last();
        MatchExpectedToken(Token::kMemberAssign, tokens);
        ParseElement(member.element, tokens);

        // Only Insert is guarded, so faults from inside the value keep their own message and
        // place. The value is parsed first: in {"a":1,"a":[} the stray brace is reported, not the
        // repeated name.
        try {
            object.Insert(std::move(member), object.end());
        } catch (const Exception&) {
            throw ParseException("Duplicate object member token: " + name_token.value,
                                 name_token.begin, name_token.end);
        }

        // Without a comma the loop ends and the closing brace must follow. After one, another name
        // is required, so {"a":1,} fails at the brace.
        more = !tokens.AtEnd() && tokens.Peek().kind == Token::kNextElement;
        if (more) MatchExpectedToken(Token::kNextElement, tokens);
    }
    MatchExpectedToken(Token::kObjectEnd, tokens);
}

void Reader::ParseArray(Array& array, TokenStream& tokens) {
    NestingScope nesting(depth_);
    CheckDepth(tokens);
    MatchExpectedToken(Token::kArrayBegin, tokens);

    bool more = !tokens.AtEnd() && tokens.Peek().kind != Token::kArrayEnd;
    while (more) {
        // The element is appended first and filled in place, which is why a fault can leave a
        // partly read array behind.
        ParseElement(array.PushBack(), tokens);
        more = !tokens.AtEnd() && tokens.Peek().kind == Token::kNextElement;
        if (more) MatchExpectedToken(Token::kNextElement, tokens);
    }
    MatchExpectedToken(Token::kArrayEnd, tokens);
}

void Reader::CheckDepth(const TokenStream& tokens) const {
    if (depth_ <= kMaxDepth || tokens.AtEnd()) return;
    const Token& token = tokens.Peek();
    throw ParseException(
        "Nesting deeper than " + std::to_string(kMaxDepth) + " levels at token: " + token.value,
        token.begin, token.end);
}

void Reader::ParseNumber(Number& number, TokenStream& tokens) {
    const std::string& text = MatchExpectedToken(Token::kNumber, tokens);
    const Token& token = tokens.Last();
    char* end = nullptr;
    double value = ParseDouble(text.c_str(), &end);
    // strtod must use up the whole token: for 1e it stops after the 1, and for - it consumes
    // nothing. A value too large, such as 1e999, is accepted as infinity, and 007 reads as 7.
    if (end != text.c_str() + text.size())
        throw ParseException("Unexpected character in NUMBER token: " + text, token.begin,
                             token.end);
    number = value;
}

}  // namespace json
