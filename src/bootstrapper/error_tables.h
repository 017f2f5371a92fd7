#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "bootstrapper/exceptions.h"
#include "platform/resources/blob_view.h"

// The two error catalogues, "BTS" (the setup's codes) and "AGT" (the agent's). Layout, all
// integers u32 little-endian, offsets from the catalogue's first byte unless said otherwise:
//   0        name: three letters and a NUL
//   4        locale count L
//   8        code count N
//   12       N codes, ascending
//   12+4N    L x {four letters, offset of the locale's text table}
//   table    N x offset (from the table) of the code's NUL-terminated UTF-8 text
// A read that falls outside the bytes makes that answer "no text".
namespace Bootstrapper {

class ErrorTable {
  public:
    // Maps each code to its index (the first occurrence wins) and selects enUS when present.
    // The bytes are not copied and must outlive the table.
    static ErrorTable BuildIndex(std::span<const uint8_t> catalogue);

    // The text table of the locale: its four letters compared exactly.
    std::optional<size_t> FindLocale(std::string_view tag) const;
    // Selects the locale's text table; false (and the selection kept) when it is missing.
    bool SelectLocale(std::string_view tag);
    // The selected locale's text of the code.
    std::optional<std::string_view> FindText(int32_t code) const;

  private:
    platform::resources::BlobView blob_;
    std::unordered_map<uint32_t, uint32_t> index_;
    uint64_t localeTable_ = 0;
    uint32_t localeCount_ = 0;
    std::optional<size_t> selected_;
};

// Binds both catalogues from the resources, in the string table's locale. Called once the
// locale is fixed.
void LoadErrorTables();
// Deletes the tables; messages are empty afterwards.
void FreeErrorTables();
// The locale the catalogues were bound in.
std::string SelectedErrorLocale();

// The "BTS" text of the code with the details filled in; empty without the catalogue. A code
// the catalogue has no text for shows the text of 1001 with the code.
std::string BootstrapperErrorMessage(int32_t code, const ErrorDetails& details);
// The "AGT" text; a code without a text gives BootstrapperErrorMessage (1001) with
// "error_code" = the agent code.
std::string AgentErrorMessage(int32_t agentCode, const ErrorDetails& details);

// The help link of an error: "http://" + the help-link host + "/App/<locale>/setup/error/<code>".
std::string ErrorHelpUrl(std::string_view locale, std::string_view errorCodeText);

}  // namespace Bootstrapper
