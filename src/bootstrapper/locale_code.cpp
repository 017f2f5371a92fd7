/*
 * Turns packed locale codes back into text, either byte by byte for any code or as one of the
 * fixed tags.
 */
#include "bootstrapper/locale_code.h"

namespace Bootstrapper {

std::string LocaleCodeLetters(LocaleCode code) {
    std::string letters(4, '\0');
    // The shifts 24, 16, 8 and 0 take the top byte first: 0x64654445 gives "deDE".
    for (int i = 0; i < 4; ++i) letters[i] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
    return letters;
}

const char* LocaleTagOf(LocaleCode code) {
    switch (code) {
        case kLocaleDeDE:
            return "deDE";
        case kLocaleEsES:
            return "esES";
        case kLocaleEsMX:
            return "esMX";
        case kLocaleFrFR:
            return "frFR";
        case kLocaleItIT:
            return "itIT";
        case kLocaleKoKR:
            return "koKR";
        case kLocalePlPL:
            return "plPL";
        case kLocalePtBR:
            return "ptBR";
        case kLocaleRuRU:
            return "ruRU";
        case kLocaleZhCN:
            return "zhCN";
        case kLocaleZhTW:
            return "zhTW";
        // kLocaleEnUS also ends here, as do csCZ, jaJP and trTR.
        default:
            return "enUS";
    }
}

}  // namespace Bootstrapper
