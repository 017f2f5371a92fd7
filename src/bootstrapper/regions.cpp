/*
 * Maps a locale to its region through a fixed table, searched from the top, with "US" when no row
 * fits.
 */
#include "bootstrapper/regions.h"

#include <string>

#include "core/string/compare.h"

namespace Bootstrapper {

std::string RegionForLocale(std::string_view locale) {
    struct Row {
        const char* locale;
        const char* region;
    };
    static constexpr Row kRegions[] = {
        {"enUS", "US"}, {"esMX", "US"}, {"ptBR", "US"}, {"enGB", "EU"}, {"deDE", "EU"},
        {"esES", "EU"}, {"frFR", "EU"}, {"ptPT", "EU"}, {"itIT", "EU"}, {"plPL", "EU"},
        {"ruRU", "EU"}, {"koKR", "KR"}, {"enTW", "KR"}, {"zhTW", "KR"}, {"enCN", "CN"},
        {"zhCN", "CN"}, {"enSG", "SG"},
    };
    // The comparison takes C strings, and a view need not end in a zero byte, hence the copy.
    const std::string text(locale);
    for (const Row& row : kRegions)
        if (Zelvarn::String::EqualNoCase(text.c_str(), row.locale)) return row.region;
    return "US";
}

}  // namespace Bootstrapper
