/*
 * Builds the request document of a version query and takes apart the values of a reply. The
 * comparison orders records as map keys, so a reply can be found by its program and component
 * alone.
 */
#include "bootstrapper/version_record.h"

#include <string_view>

namespace Bootstrapper {

namespace {

// The codes are plain letters; anything else is escaped so the document stays well-formed.
void AppendAttribute(std::string& out, std::string_view text) {
    // Appends to what is already there. A single quote needs no escape, because the attributes are
    // written in double quotes.
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
}

}  // namespace

bool VersionRecordLess::operator()(const VersionRecord& a, const VersionRecord& b) const {
    // The component decides only between equal programs. Records with both codes equal count as
    // the same key, whatever their texts.
    if (a.program.ToUInt32() != b.program.ToUInt32())
        return a.program.ToUInt32() < b.program.ToUInt32();
    return a.component.ToUInt32() < b.component.ToUInt32();
}

std::string BuildVersionQueryXml(const std::vector<VersionRecord>& records) {
    std::string out = "<version program=\"CLNT\">";
    for (const VersionRecord& record : records) {
        out += "<record program=\"";
        AppendAttribute(out, record.program.ToString());
        out += "\" component=\"";
        AppendAttribute(out, record.component.ToString());
        out += "\" version=\"";
        // Only the second text is sent; the first is left out.
        AppendAttribute(out, record.second);
        out += "\" />";
    }
    out += "</version>";
    return out;
}

std::vector<std::string> SplitVersionValue(const std::string& value) {
    std::vector<std::string> list;
    size_t start = 0;
    // "a; b ;" gives "a", "b " and an empty element, and an empty value gives one empty element,
    // so the list is never empty.
    for (;;) {
        size_t end = value.find(';', start);
        std::string_view piece(value.data() + start,
                               (end == std::string::npos ? value.size() : end) - start);
        while (!piece.empty() && std::string_view(" \t\r\n\v\f").find(piece.front()) !=
                                     std::string_view::npos)
            piece.remove_prefix(1);
        list.emplace_back(piece);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return list;
}

}  // namespace Bootstrapper
