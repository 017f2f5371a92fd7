#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/elements.h"
#include "json/exception.h"

namespace json {

// Reads a JSON text whose top level is an object. Faults are thrown with their locations.
class Reader {
  public:
    // All counts 0-based: line counts LFs, column the characters since the last LF.
    struct Location {
        uint32_t line = 0;
        uint32_t column = 0;
        uint32_t offset = 0;
    };

    // A character-level fault, with where scanning stopped.
    class ScanException : public Exception {
      public:
        ScanException(const std::string& message, const Location& where)
            : Exception(message), location(where) {}
        Location location;
    };

    // A token-level fault, with the offending token's locations (all zero at an early end).
    class ParseException : public Exception {
      public:
        ParseException(const std::string& message, const Location& token_begin,
                       const Location& token_end)
            : Exception(message), begin(token_begin), end(token_end) {}
        Location begin;
        Location end;
    };

    // Objects and arrays nested deeper than this are refused instead of exhausting the stack.
    static constexpr int kMaxDepth = 512;

    // Parses text into object. On a fault object may hold part of the document.
    static void Read(std::string_view text, Object& object);

  private:
    struct Token {
        enum Kind {
            kObjectBegin = 0,
            kObjectEnd = 1,
            kArrayBegin = 2,
            kArrayEnd = 3,
            kNextElement = 4,
            kMemberAssign = 5,
            kString = 6,
            kNumber = 7,
            kBoolean = 8,
            kNull = 9,
        };
        Kind kind;
        std::string value;
        Location begin;
        Location end;
    };

    struct InputStream {
        std::string_view text;
        Location location;
        bool AtEnd() const { return location.offset >= text.size(); }
        char Peek() const { return text[location.offset]; }
    };

    struct TokenStream {
        std::vector<Token> tokens;
        size_t position = 0;
        bool AtEnd() const { return position >= tokens.size(); }
        const Token& Peek() const { return tokens[position]; }
        const Token& Get() { return tokens[position++]; }
        const Token& Last() const { return tokens[position - 1]; }
    };

    void ReadDocument(std::string_view text, Object& object);

    static char NextChar(InputStream& input);
    static void Scan(TokenStream& tokens, InputStream& input);
    static void MatchExpectedString(std::string_view expected, InputStream& input);
    static void ScanString(std::string& out, InputStream& input);
    static void ScanNumber(std::string& out, InputStream& input);

    static const std::string& MatchExpectedToken(Token::Kind kind, TokenStream& tokens);
    void ParseElement(UnknownElement& element, TokenStream& tokens);
    void ParseObject(Object& object, TokenStream& tokens);
    void ParseArray(Array& array, TokenStream& tokens);
    static void ParseNumber(Number& number, TokenStream& tokens);
    void CheckDepth(const TokenStream& tokens) const;

    int depth_ = 0;
};

// Shorter names for the reader's faults.
using ScanException = Reader::ScanException;
using ParseException = Reader::ParseException;

}  // namespace json
