/*
 * Turns a packed resource of translated texts into lookups by key and locale. Load checks the
 * header, indexes the key names by position and selects enUS; SelectLocale then finds a locale's
 * block, and Find joins the key's position with that block to reach the text. The table reads the
 * bound bytes in place, so they must stay alive until Clear or the next Load. The free functions
 * share one process-wide table, which the start-up hook at the end fills and empties.
 */
#include "bootstrapper/string_table.h"

#include <cstring>

#include "bootstrapper/user_language.h"
#include "core/startup/startup.h"
#include "core/startup/subsystem_names.h"
#include "core/startup/using.h"
#include "core/string/compare.h"
#include "core/string/utf.h"
#include "platform/resources/resource_names.h"
#include "platform/resources/resources.h"

namespace Bootstrapper {

namespace {

constexpr size_t kHeaderSize = 16;
constexpr size_t kLocaleEntrySize = 8;
constexpr uint32_t kVersion = 1;

// True while this code holds its one use of the global name, so a repeated load takes no second
// use and a release without a load gives none back.
bool g_holdsGlobalUse = false;

}  // namespace

void StringTable::Clear() {
    blob_ = {};
    localeCount_ = 0;
    block_.reset();
    keys_.clear();
    selected_ = kLocaleEnUS;
}

void StringTable::Load(std::span<const uint8_t> bytes) {
    Clear();
    platform::resources::BlobView blob(bytes);
    auto magic = blob.Bytes(0, 4);
    auto version = blob.U32(4);
    auto locales = blob.U32(8);
    auto keys = blob.U32(12);
    if (!magic || std::memcmp(magic->data(), "Str", 4) != 0 || !version || *version != kVersion ||
        !locales || !keys)
        return;
    // Bound only once the header has passed, so rejected bytes leave the empty state that Clear
    // made.
    blob_ = blob;
    localeCount_ = *locales;
    // With 6 locales the key offsets start at 16 + 8 * 6 = 64, and key 2 has its offset at 68. The
    // sum is 64-bit because a large locale count would overflow 32 bits.
    const uint64_t keyOffsets = kHeaderSize + uint64_t{kLocaleEntrySize} * localeCount_;
    for (uint32_t i = 0; i < *keys; ++i) {
        // The entries lie one after another, so the first one outside the bytes ends the list.
        auto nameOffset = blob_.U16(keyOffsets + 2 * uint64_t{i});
        if (!nameOffset) break;
        auto name = blob_.CString(*nameOffset);
        // An unreadable name is skipped, but i still advances, since it is also the key's position
        // in every block. For a repeated name emplace keeps the first position.
        if (!name) continue;
        keys_.emplace(std::string(*name), i);
    }
    SelectLocale(kLocaleEnUS);
}

std::optional<size_t> StringTable::FindBlock(const char* tag) const {
    for (uint32_t i = 0; i < localeCount_; ++i) {
        const uint64_t entry = kHeaderSize + uint64_t{kLocaleEntrySize} * i;
        auto letters = blob_.Bytes(entry, 4);
        auto offset = blob_.U32(entry + 4);
        if (!letters || !offset) break;
        if (Zelvarn::String::EqualNoCaseN(reinterpret_cast<const char*>(letters->data()), tag, 4))
            return *offset;
    }
    return std::nullopt;
}

void StringTable::SelectLocale(LocaleCode code) {
    const char* tag = LocaleTagOf(code);
    block_ = FindBlock(tag);
    if (block_ && std::strcmp(tag, "enUS") != 0) {
        selected_ = code;
        return;
    }
    // Reached for enUS itself and for a locale without a block. If enUS has no block either,
    // block_ stays empty and Find answers nothing.
    selected_ = kLocaleEnUS;
    block_ = FindBlock("enUS");
}

std::optional<std::string_view> StringTable::Find(std::string_view key) const {
    if (!block_) return std::nullopt;
    auto found = keys_.find(std::string(key));
    if (found == keys_.end()) return std::nullopt;
    // Both steps count from the block: for position 2 in a block at 200 the u16 at 204 is read,
    // and a value of 30 there puts the text at 230.
    auto entry = blob_.U16(*block_ + 2 * uint64_t{found->second});
    if (!entry) return std::nullopt;
    return blob_.CString(*block_ + uint64_t{*entry});
}

std::string StringTable::Translate(std::string_view key) const {
    if (auto text = Find(key)) return std::string(*text);
    std::string braced;
    braced.reserve(key.size() + 2);
    braced += '{';
    braced += key;
    braced += '}';
    return braced;
}

StringTable& GlobalStringTable() {
    static StringTable table;
    return table;
}

void LoadStringTable() {
    if (!g_holdsGlobalUse) {
        Zelvarn::Using::Acquire(Zelvarn::Startup::kGlobalUseName);
        g_holdsGlobalUse = true;
    }
    StringTable& table = GlobalStringTable();
    // Cleared first, so that a missing resource leaves no earlier texts behind.
    table.Clear();
    auto bytes = platform::resources::Find(platform::resources::kStringsType,
                                           platform::resources::kStringsName);
    if (bytes) table.Load(*bytes);
    // Must follow Load, which resets the selection to enUS.
    table.SelectLocale(LocaleFromUserLanguage());
}

void ReleaseGlobalUse() {
    // The table is emptied even when no use is held; the flag guards only the release.
    GlobalStringTable().Clear();
    if (!g_holdsGlobalUse) return;
    g_holdsGlobalUse = false;
    Zelvarn::Using::Release(Zelvarn::Startup::kGlobalUseName);
}

std::string Translate(std::string_view key) {
    return GlobalStringTable().Translate(key);
}

std::string Tr(std::string_view key) {
    return Translate(key);
}

void SelectLocale(LocaleCode code) {
    GlobalStringTable().SelectLocale(code);
}

LocaleCode LocaleCodeFromName(const char* name) {
    if (!name) return kLocaleEnUS;
    struct Row {
        const char* names[3];
        LocaleCode code;
    };
    static constexpr Row kRows[] = {
        {{"English", "enUS", "en_US"}, kLocaleEnUS}, {{"Korean", "koKR", "ko_KR"}, kLocaleKoKR},
        {{"French", "frFR", "fr_FR"}, kLocaleFrFR},  {{"German", "deDE", "de_DE"}, kLocaleDeDE},
        {{"Spanish", "esES", "es_ES"}, kLocaleEsES}, {{"zh_TW", "zhTW", "enTW"}, kLocaleZhTW},
        {{"zh_CN", "zhCN", "enCN"}, kLocaleZhCN},    {{"es_MX", "esMX", nullptr}, kLocaleEsMX},
        {{"ru_RU", "ruRU", nullptr}, kLocaleRuRU},   {{"it_IT", "itIT", nullptr}, kLocaleItIT},
        {{"pl_PL", "plPL", nullptr}, kLocalePlPL},   {{"pt_BR", "ptBR", "ptPT"}, kLocalePtBR},
    };
    // A whole listed spelling must match, in any letter case: ptPT gives ptBR, while pt_PT is in
    // no row and ends at enUS. Null pads the rows that have two spellings.
    for (const Row& row : kRows)
        for (const char* candidate : row.names)
            if (candidate && Zelvarn::String::EqualNoCase(name, candidate)) return row.code;
    return kLocaleEnUS;
}

LocaleCode LocaleFromName(const char* name) {
    const LocaleCode code = LocaleCodeFromName(name);
    SelectLocale(code);
    // The mapped code, which differs from the selected one when the table lacks that locale.
    return code;
}

std::string LocaleTag() {
    return LocaleTagOf(GlobalStringTable().SelectedLocale());
}

std::u16string ChooseFolderTitle() {
    const std::string title = Tr("WindowTitle_Choose_Folder");
    // UTF-8 never takes fewer bytes than UTF-16 takes units, so this always fits.
    std::u16string wide(title.size() + 1, u'\0');
    Zelvarn::Utf8ToUtf16(wide.size(), title.c_str(), wide.data());
    // The buffer was sized in UTF-8 bytes, so it is cut at the first NUL to drop the terminator
    // and unused units.
    wide.resize(std::char_traits<char16_t>::length(wide.c_str()));
    return wide;
}

}  // namespace Bootstrapper

ZV_STARTUP_HOOK(zv_startup_bootstrapper_strings, Zelvarn::Startup::Step::kStringTable,
                .start = &Bootstrapper::LoadStringTable, .stop = &Bootstrapper::ReleaseGlobalUse);
