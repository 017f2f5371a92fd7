#pragma once

#include <cstdint>

#include "bootstrapper/locale_code.h"

namespace Bootstrapper {

// The user's default language as a Windows language id: the first set of LC_ALL, LC_MESSAGES
// and LANG ("de_AT.UTF-8", "pt_BR", "ru"), mapped to the id of the same language and country;
// a known language in an unknown country gets the id of its main country; anything else,
// "C" and "POSIX" among them, is 0x0409 (English, United States).
uint16_t GetUserDefaultLangID();

// The language id of one locale name as the C library spells it.
uint16_t LangIdFromLocaleName(const char* name);

// The locale code of a language id: the primary language is the low 10 bits, the sublanguage
// bits the high 6.
LocaleCode LocaleFromLangId(uint16_t langId);

// LocaleFromLangId (GetUserDefaultLangID).
LocaleCode LocaleFromUserLanguage();

}  // namespace Bootstrapper
