#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "bootstrapper/locale_code.h"
#include "platform/resources/blob_view.h"

// The short texts of the window in every locale, from the resource "STRINGS.BIN":
//   0       "Str\0"
//   4       version, 1
//   8       locale count L
//   12      key count K
//   16      L x {four letters, u32 offset of the locale's block}
//   16+8L   K x u16 offset of the key's name, names in ascending order
//   block   K x u16 offset (from the block) of the locale's text of each key
// Every integer is little-endian and every text NUL-terminated UTF-8. Any read that falls
// outside the bytes makes that answer missing: the key in braces.
namespace Bootstrapper {

class StringTable {
  public:
    // Binds the table to the bytes (not copied; they must outlive the binding) and selects
    // enUS. Bytes that do not start like a table leave it empty.
    void Load(std::span<const uint8_t> bytes);
    void Clear();

    // Stores the code and selects its block; a locale the table lacks stores and selects enUS.
    void SelectLocale(LocaleCode code);
    LocaleCode SelectedLocale() const { return selected_; }

    // The selected locale's text of the key (exact case); nothing when the key or its text is
    // missing.
    std::optional<std::string_view> Find(std::string_view key) const;
    // Find, or "{" + key + "}".
    std::string Translate(std::string_view key) const;

  private:
    std::optional<size_t> FindBlock(const char* tag) const;

    platform::resources::BlobView blob_;
    uint32_t localeCount_ = 0;
    std::optional<size_t> block_;
    std::unordered_map<std::string, uint32_t> keys_;
    LocaleCode selected_ = kLocaleEnUS;
};

// The process-wide table, loaded at start-up.
StringTable& GlobalStringTable();

// Start-up: takes a use of "Zelvarn::Using::GlobalUse" (once), loads "STRINGS.BIN" and selects
// the user's language. Tests may call it again after changing the resources.
void LoadStringTable();
// Exit: empties the table and gives the use back.
void ReleaseGlobalUse();

std::string Translate(std::string_view key);
std::string Tr(std::string_view key);

void SelectLocale(LocaleCode code);
// Maps a locale name or code to a code and selects it; null counts as enUS.
LocaleCode LocaleFromName(const char* name);
// The code the name maps to, without selecting it.
LocaleCode LocaleCodeFromName(const char* name);
// The selected code's tag.
std::string LocaleTag();

// The folder picker's title as UTF-16.
std::u16string ChooseFolderTitle();

}  // namespace Bootstrapper
