/*
 * Builds a one-line JSON object by hand from a patch URL and four optional values. The URL is
 * required and written first, so each later member can bring its own leading comma. Names and
 * values share one escaping routine.
 */
#include <string>
#include <string_view>

#include "agent/manager/agent_manager.h"

namespace Agent {

namespace {

// The value between quotes, escaped as the JSON writer escapes texts.
void AppendQuoted(std::string& out, std::string_view value) {
    out += '"';
    for (char c : value) {
        switch (c) {
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out += c;
        }
    }
    out += '"';
}

void AppendMember(std::string& out, std::string_view name, std::string_view value) {
    // An empty value drops the whole member, name and comma included.
    if (value.empty()) return;
    out += ", ";
    AppendQuoted(out, name);
    out += " : ";
    AppendQuoted(out, value);
}

}  // namespace

std::string BuildRegisterInstructions(std::string_view product, std::string_view patchUrl,
                                      std::string_view localeHint, std::string_view regionHint,
                                      std::string_view installFolder) {
    // Without a URL the result is an empty string, not an empty object.
    if (patchUrl.empty()) return {};
    std::string folder(installFolder);
    // Runs before the trim below, so that a trailing backslash is caught there too.
    for (char& c : folder)
        if (c == '\\') c = '/';
    // Takes off one slash at most: "/opt/x//" becomes "/opt/x/".
    if (!folder.empty() && folder.back() == '/') folder.pop_back();

    std::string out = "{ ";
    AppendQuoted(out, "instructions_patch_url");
    out += " : ";
    AppendQuoted(out, patchUrl);
    AppendMember(out, "instructions_product", product);
    AppendMember(out, "primary_locale_hint", localeHint);
    AppendMember(out, "patch_region_hint", regionHint);
    AppendMember(out, "install_dir", folder);
    out += " }";
    return out;
}

}  // namespace Agent
