/*
 * Turns numeric error codes into text in the user's language. LoadErrorTables builds one
 * ErrorTable per catalogue resource and keeps them in a single process-wide set, which the message
 * functions search by catalogue name. They then look up the code, fall back to a general text when
 * there is none, and fill in the placeholders. Loading has to come after the locale is chosen and
 * before the first message; without a loaded table the messages are empty.
 */
#include "bootstrapper/error_tables.h"

#include <map>
#include <memory>

#include "bootstrapper/placeholders.h"
#include "bootstrapper/settings.h"
#include "bootstrapper/string_table.h"
#include "platform/resources/resource_names.h"
#include "platform/resources/resources.h"

namespace Bootstrapper {

namespace {

constexpr size_t kCodesOffset = 12;
constexpr int32_t kUnknownCode = 1001;

struct Catalogues {
    std::map<std::string, std::unique_ptr<ErrorTable>> tables;
    std::string locale;
};

Catalogues& Bound() {
    static Catalogues catalogues;
    return catalogues;
}

const ErrorTable* TableNamed(const char* name) {
    auto found = Bound().tables.find(name);
    return found == Bound().tables.end() ? nullptr : found->second.get();
}

void ClearCatalogues() {
    Bound().tables.clear();
    Bound().locale.clear();
}

}  // namespace

ErrorTable ErrorTable::BuildIndex(std::span<const uint8_t> catalogue) {
    ErrorTable table;
    table.blob_ = platform::resources::BlobView(catalogue);
    auto locales = table.blob_.U32(4);
    auto codes = table.blob_.U32(8);
    // A catalogue too short for its counts gives a table with no locale selected, so FindText
    // finds nothing.
    if (!locales || !codes) return table;
    for (uint32_t i = 0; i < *codes; ++i) {
        // The codes lie one after another, so the first one outside the bytes ends the list.
        auto code = table.blob_.U32(kCodesOffset + 4 * uint64_t{i});
        if (!code) break;
        // emplace leaves an existing key alone, which makes the first occurrence win; i is also
        // the code's position in each text table.
        table.index_.emplace(*code, i);
    }
    // Computed in 64 bits because the count comes from the data: 0x40000000 codes times 4 would
    // wrap to 0 in 32 bits. Six codes put the locale table at 12 + 24 = 36.
    table.localeTable_ = kCodesOffset + 4 * uint64_t{*codes};
    table.localeCount_ = *locales;
    table.SelectLocale("enUS");
    return table;
}

std::optional<size_t> ErrorTable::FindLocale(std::string_view tag) const {
    // Only the first four letters are compared, so a shorter tag can never match.
    if (tag.size() < 4) return std::nullopt;
    for (uint32_t i = 0; i < localeCount_; ++i) {
        const uint64_t entry = localeTable_ + 8 * uint64_t{i};
        auto letters = blob_.Bytes(entry, 4);
        auto offset = blob_.U32(entry + 4);
        if (!letters || !offset) break;
        if (std::string_view(reinterpret_cast<const char*>(letters->data()), 4) == tag.substr(0, 4))
            return *offset;
    }
    return std::nullopt;
}

bool ErrorTable::SelectLocale(std::string_view tag) {
    auto found = FindLocale(tag);
    if (!found) return false;
    selected_ = found;
    return true;
}

std::optional<std::string_view> ErrorTable::FindText(int32_t code) const {
    if (!selected_) return std::nullopt;
    // The index holds unsigned codes, so -1 is looked up as 0xFFFFFFFF.
    auto found = index_.find(static_cast<uint32_t>(code));
    if (found == index_.end()) return std::nullopt;
    // For a code at index 2 the offset is read 8 bytes into the locale's table, and it counts from
    // that table's start, not the catalogue's.
    auto entry = blob_.U32(*selected_ + 4 * uint64_t{found->second});
    if (!entry) return std::nullopt;
    return blob_.CString(*selected_ + uint64_t{*entry});
}

void LoadErrorTables() {
    Catalogues& bound = Bound();
    bound.locale = LocaleTag();
    static constexpr const char* kNames[] = {platform::resources::kAgentCatalogueName,
                                             platform::resources::kSetupCatalogueName, nullptr};
    for (const char* const* name = kNames; *name; ++name) {
        auto bytes = platform::resources::Find(platform::resources::kErrorCatalogueType, *name);
        if (!bytes) {
            // Drops the table of an earlier load, so a catalogue that has since gone does not keep
            // answering.
            bound.tables.erase(*name);
            continue;
        }
        auto table = std::make_unique<ErrorTable>(ErrorTable::BuildIndex(*bytes));
        // When the catalogue lacks this locale, the enUS choice made by BuildIndex stays.
        table->SelectLocale(bound.locale);
        bound.tables[*name] = std::move(table);
    }
}

void FreeErrorTables() {
    ClearCatalogues();
}

std::string SelectedErrorLocale() {
    return Bound().locale;
}

std::string BootstrapperErrorMessage(int32_t code, const ErrorDetails& details) {
    const ErrorTable* table = TableNamed(platform::resources::kSetupCatalogueName);
    if (!table) return {};
    auto text = table->FindText(code);
    if (!text) {
        // Ends the recursion when the fallback code itself has no text.
        if (code == kUnknownCode) return {};
        return BootstrapperErrorMessage(kUnknownCode, {{"error_code", std::to_string(code)}});
    }
    std::string message(*text);
    FillPlaceholders(details, message);
    return message;
}

std::string AgentErrorMessage(int32_t agentCode, const ErrorDetails& details) {
    const ErrorTable* table = TableNamed(platform::resources::kAgentCatalogueName);
    if (!table) return {};
    auto text = table->FindText(agentCode);
    // The fallback text comes from the setup catalogue, and the caller's details are replaced by
    // the code alone.
    if (!text)
        return BootstrapperErrorMessage(kUnknownCode, {{"error_code", std::to_string(agentCode)}});
    std::string message(*text);
    FillPlaceholders(details, message);
    return message;
}

std::string ErrorHelpUrl(std::string_view locale, std::string_view errorCodeText) {
    std::string url = "http://";
    url += Settings::Get().helpLinkHost;
    url += "/App/";
    url += locale;
    url += "/setup/error/";
    url += errorCodeText;
    return url;
}

}  // namespace Bootstrapper
