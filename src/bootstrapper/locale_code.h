#pragma once

#include <cstdint>
#include <string>

// A locale code holds the four ASCII letters of a locale as a multi-character constant: the
// first letter in the most significant byte.
namespace Bootstrapper {

using LocaleCode = uint32_t;

constexpr LocaleCode MakeLocaleCode(const char (&tag)[5]) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(tag[0])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(tag[1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(tag[2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(tag[3]));
}

inline constexpr LocaleCode kLocaleDeDE = MakeLocaleCode("deDE");
inline constexpr LocaleCode kLocaleEnUS = MakeLocaleCode("enUS");
inline constexpr LocaleCode kLocaleEsES = MakeLocaleCode("esES");
inline constexpr LocaleCode kLocaleEsMX = MakeLocaleCode("esMX");
inline constexpr LocaleCode kLocaleFrFR = MakeLocaleCode("frFR");
inline constexpr LocaleCode kLocaleItIT = MakeLocaleCode("itIT");
inline constexpr LocaleCode kLocaleKoKR = MakeLocaleCode("koKR");
inline constexpr LocaleCode kLocalePlPL = MakeLocaleCode("plPL");
inline constexpr LocaleCode kLocalePtBR = MakeLocaleCode("ptBR");
inline constexpr LocaleCode kLocaleRuRU = MakeLocaleCode("ruRU");
inline constexpr LocaleCode kLocaleZhCN = MakeLocaleCode("zhCN");
inline constexpr LocaleCode kLocaleZhTW = MakeLocaleCode("zhTW");
// Codes a system language can give that the string table has no texts for.
inline constexpr LocaleCode kLocaleCsCZ = MakeLocaleCode("csCZ");
inline constexpr LocaleCode kLocaleJaJP = MakeLocaleCode("jaJP");
inline constexpr LocaleCode kLocaleTrTR = MakeLocaleCode("trTR");

// The four letters of any code, as they are.
std::string LocaleCodeLetters(LocaleCode code);

// The tag of a code the string table knows (deDE, esES, esMX, frFR, itIT, koKR, plPL, ptBR,
// ruRU, zhCN, zhTW); "enUS" for every other code.
const char* LocaleTagOf(LocaleCode code);

}  // namespace Bootstrapper
