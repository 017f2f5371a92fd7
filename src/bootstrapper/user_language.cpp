/*
 * Works out the user's language from the environment and reduces it to a locale code. The value
 * passes through three steps: GetUserDefaultLangID picks a variable, LangIdFromLocaleName turns
 * its text into a Windows language id, and LocaleFromLangId maps the id to a code. For example,
 * "de_AT.UTF-8" becomes 0x0C07 and then deDE. The environment is read anew on each call, and every
 * step ends at English (United States) when it recognises nothing.
 */
#include "bootstrapper/user_language.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/string/compare.h"

namespace Bootstrapper {

namespace {

constexpr uint16_t kEnglishUnitedStates = 0x0409;

// Each language's id when the country is unknown: the id of its main country.
struct Language {
    const char* code;
    uint16_t id;
};
// The sublanguage bits matter for two of these: "es" carries 0x0C00 and so ends at esES rather
// than esMX, and "zh" carries 0x0800 and so ends at zhCN.
constexpr Language kLanguages[] = {
    {"ar", 0x0401}, {"bg", 0x0402}, {"ca", 0x0403}, {"zh", 0x0804}, {"cs", 0x0405}, {"da", 0x0406},
    {"de", 0x0407}, {"el", 0x0408}, {"en", 0x0409}, {"es", 0x0C0A}, {"fi", 0x040B}, {"fr", 0x040C},
    {"he", 0x040D}, {"hu", 0x040E}, {"is", 0x040F}, {"it", 0x0410}, {"ja", 0x0411}, {"ko", 0x0412},
    {"nl", 0x0413}, {"nb", 0x0414}, {"no", 0x0414}, {"pl", 0x0415}, {"pt", 0x0416}, {"ro", 0x0418},
    {"ru", 0x0419}, {"hr", 0x041A}, {"sk", 0x041B}, {"sq", 0x041C}, {"sv", 0x041D}, {"th", 0x041E},
    {"tr", 0x041F}, {"id", 0x0421}, {"uk", 0x0422}, {"be", 0x0423}, {"sl", 0x0424}, {"et", 0x0425},
    {"lv", 0x0426}, {"lt", 0x0427}, {"vi", 0x042A},
};

// Language and country pairs whose id is not the language's default one.
struct Pair {
    const char* name;
    uint16_t id;
};
constexpr Pair kPairs[] = {
    {"zh_TW", 0x0404}, {"zh_CN", 0x0804}, {"zh_HK", 0x0C04}, {"zh_SG", 0x1004}, {"zh_MO", 0x1404},
    {"de_DE", 0x0407}, {"de_CH", 0x0807}, {"de_AT", 0x0C07}, {"de_LU", 0x1007}, {"de_LI", 0x1407},
    {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0C09}, {"en_CA", 0x1009}, {"en_NZ", 0x1409},
    {"en_IE", 0x1809}, {"en_ZA", 0x1C09}, {"en_SG", 0x4809}, {"en_IN", 0x4009}, {"es_ES", 0x0C0A},
    {"es_MX", 0x080A}, {"es_GT", 0x100A}, {"es_CR", 0x140A}, {"es_PA", 0x180A}, {"es_DO", 0x1C0A},
    {"es_VE", 0x200A}, {"es_CO", 0x240A}, {"es_PE", 0x280A}, {"es_AR", 0x2C0A}, {"es_EC", 0x300A},
    {"es_CL", 0x340A}, {"es_UY", 0x380A}, {"es_PY", 0x3C0A}, {"es_BO", 0x400A}, {"es_SV", 0x440A},
    {"es_HN", 0x480A}, {"es_NI", 0x4C0A}, {"es_PR", 0x500A}, {"es_US", 0x540A}, {"fr_FR", 0x040C},
    {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C}, {"fr_CH", 0x100C}, {"fr_LU", 0x140C}, {"it_IT", 0x0410},
    {"it_CH", 0x0810}, {"nl_NL", 0x0413}, {"nl_BE", 0x0813}, {"pt_BR", 0x0416}, {"pt_PT", 0x0816},
    {"ru_RU", 0x0419}, {"ru_MD", 0x0819}, {"sv_SE", 0x041D}, {"sv_FI", 0x081D}, {"ko_KR", 0x0412},
    {"ja_JP", 0x0411}, {"pl_PL", 0x0415}, {"cs_CZ", 0x0405}, {"tr_TR", 0x041F}, {"be_BY", 0x0423},
};

}  // namespace

uint16_t LangIdFromLocaleName(const char* name) {
    if (!name) return kEnglishUnitedStates;
    // "ll_CC.charset@modifier": only the language and the country count.
    std::string text(name, std::strcspn(name, ".@"));
    // Pairs come before plain languages, because the second table would give de_AT the id of
    // Germany.
    for (const Pair& pair : kPairs)
        if (Zelvarn::String::EqualNoCase(text.c_str(), pair.name)) return pair.id;
    // Without an underscore find gives npos and the whole text is the language. An unlisted
    // country falls back here: "fr_SN" becomes "fr" and gets 0x040C.
    const std::string language = text.substr(0, text.find('_'));
    for (const Language& entry : kLanguages)
        if (Zelvarn::String::EqualNoCase(language.c_str(), entry.code)) return entry.id;
    return kEnglishUnitedStates;
}

uint16_t GetUserDefaultLangID() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        // The first variable with any text decides, even if its name is unknown: LC_ALL "C" gives
        // 0x0409 although LANG may say "de_DE".
        if (value && *value) return LangIdFromLocaleName(value);
    }
    return kEnglishUnitedStates;
}

LocaleCode LocaleFromLangId(uint16_t langId) {
    // 0x0C07 splits into primary language 7 and sublanguage 0x0C00. The sublanguage is masked but
    // not shifted, so the comparisons below use values such as 0x0400.
    const uint16_t primary = langId & 0x3FF;
    const uint16_t sublanguage = langId & 0xFC00;
    switch (primary) {
        case 4:
            // Only 0x0404 gives zhTW; the ids of Hong Kong, Singapore and Macao give zhCN.
            return sublanguage == 0x0400 ? kLocaleZhTW : kLocaleZhCN;
        case 5:
            return kLocaleCsCZ;
        case 7:
            return kLocaleDeDE;
        case 10:
            // Only 0x0C0A gives esES. Every other Spanish id, 0x2C0A for Argentina among them,
            // gives esMX.
            return sublanguage == 0x0C00 ? kLocaleEsES : kLocaleEsMX;
        case 12:
            return kLocaleFrFR;
        case 16:
            return kLocaleItIT;
        case 17:
            return kLocaleJaJP;
        case 18:
            return kLocaleKoKR;
        case 21:
            return kLocalePlPL;
        case 22:
            return kLocalePtBR;
        case 25:
        // Belarusian (0x0423) shares the Russian texts.
        case 35:
            return kLocaleRuRU;
        case 31:
            return kLocaleTrTR;
        default:
            return kLocaleEnUS;
    }
}

LocaleCode LocaleFromUserLanguage() {
    return LocaleFromLangId(GetUserDefaultLangID());
}

}  // namespace Bootstrapper
