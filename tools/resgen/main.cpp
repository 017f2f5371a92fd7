// resgen: turns the readable sources of resources/ into the blobs that the program reads, and
// embeds every resource file into the program's resource table.
//
// Blob layouts (integers unsigned little-endian, offsets in bytes):
//
// "STRINGS.BIN", type "STRINGS":
//   0        "Str" NUL
//   4        u32 version, 1
//   8        u32 locale count L
//   12       u32 key count K
//   16       L x { 4 ASCII letters, no NUL; u32 offset of the locale's block from byte 0 }
//   16+8L    K x u16 offset from byte 0 of the key name; names in ascending byte order
//   ...      the key names, ASCII, each NUL-terminated
//   block    K x u16 offset from the block's start of the text, in key order; then the texts,
//            UTF-8, NUL-terminated (one copy of texts that repeat within a block)
//   Locales: deDE enUS esES esMX frFR itIT koKR plPL ptBR ruRU zhCN zhTW.
//
// Error catalogues "BTS" and "AGT", type "ERRORS", named as the catalogue:
//   0        3 ASCII letters and NUL
//   4        u32 locale count L
//   8        u32 code count N
//   12       N x u32 code, ascending
//   12+4N    L x { 4 ASCII letters, no NUL; u32 offset of the locale's text table from byte 0 }
//   table    N x u32 offset from the table's start of the text, in code order; then the texts,
//            UTF-8, NUL-terminated, placeholders in braces
//   Locales: deDE enGB enUS esES esMX frFR itIT koKR plPL ptBR ptPT ruRU zhCN zhTW, where enGB
//   points at the enUS table and ptPT at the ptBR table.
//
// The table fails the build when a text is missing in a locale, its placeholders or printf
// conversions differ from enUS, it equals enUS (apart from the allowed names and unit codes),
// or a Chinese, Korean or Russian text holds no Han, Hangul or Cyrillic letter.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "blob_reader.h"
#include "blob_writer.h"
#include "embed_writer.h"
#include "text_source.h"
#include "text_table.h"

namespace {

using resgen::Diagnostics;

constexpr char kUsage[] =
    "usage:\n"
    "  resgen strings --source FILE [--allow FILE] [--keys N] --out FILE\n"
    "      checks the string-table source and writes STRINGS.BIN\n"
    "  resgen catalogue --name XYZ --source FILE [--allow FILE] [--codes N] --out FILE\n"
    "      checks an error-catalogue source and writes the catalogue\n"
    "  resgen embed --out FILE.cpp --root DIR [--root DIR ...] [--skip FOLDER ...]\n"
    "      writes the resource table: every DIR/TYPE/NAME file becomes resource (TYPE, NAME)\n"
    "  resgen dump FILE\n"
    "      lists a STRINGS.BIN or a catalogue, one text per line\n"
    "Sources hold one row per key and locale: key TAB locale TAB text (escapes \\n \\t \\\\).\n"
    "The allow file lists texts that other locales may keep as enUS has them.\n";

struct Options {
    std::string command;
    std::string source, allow, out, name;
    size_t count = 0;
    std::vector<std::string> roots, skip, files;
};

bool ParseOptions(int argc, char** argv, Options* options) {
    if (argc < 2) return false;
    options->command = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&](std::string* into) {
            if (i + 1 >= argc) return false;
            *into = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "--source") {
            if (!value(&options->source)) return false;
        } else if (arg == "--allow") {
            if (!value(&options->allow)) return false;
        } else if (arg == "--out") {
            if (!value(&options->out)) return false;
        } else if (arg == "--name") {
            if (!value(&options->name)) return false;
        } else if (arg == "--keys" || arg == "--codes") {
            if (!value(&text)) return false;
            char* end = nullptr;
            options->count = std::strtoul(text.c_str(), &end, 10);
            if (text.empty() || *end) return false;
        } else if (arg == "--root") {
            if (!value(&text)) return false;
            options->roots.push_back(text);
        } else if (arg == "--skip") {
            if (!value(&text)) return false;
            options->skip.push_back(text);
        } else if (!arg.empty() && arg[0] == '-') {
            return false;
        } else {
            options->files.push_back(arg);
        }
    }
    return true;
}

int Report(const Diagnostics& diagnostics) {
    for (const std::string& line : diagnostics) std::fprintf(stderr, "resgen: %s\n", line.c_str());
    return diagnostics.empty() ? 0 : 1;
}

// Leaves an unchanged file alone, so that what is built from it is not built again.
bool WriteIfChanged(const std::string& path, const std::string& bytes) {
    std::string old;
    if (resgen::ReadFile(path, &old) && old == bytes) return true;
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

bool LoadTable(const Options& options, const resgen::TableSpec& spec, resgen::TextTable* table,
               Diagnostics* diagnostics) {
    std::string content;
    if (options.source.empty() || !resgen::ReadFile(options.source, &content)) {
        diagnostics->push_back((options.source.empty() ? "--source" : options.source) +
                               std::string(": cannot be read"));
        return false;
    }
    std::vector<std::string> allowed;
    if (!options.allow.empty()) {
        std::string list;
        if (!resgen::ReadFile(options.allow, &list)) {
            diagnostics->push_back(options.allow + ": cannot be read");
            return false;
        }
        if (!resgen::ParseTextList(list, options.allow, &allowed, diagnostics)) return false;
    }
    resgen::TextSource source;
    if (!resgen::ParseTextSource(content, options.source, &source, diagnostics)) return false;
    return resgen::BuildTextTable(source, spec, allowed, table, diagnostics);
}

std::string AsString(const std::vector<uint8_t>& blob) {
    return std::string(reinterpret_cast<const char*>(blob.data()), blob.size());
}

int RunStrings(const Options& options) {
    Diagnostics diagnostics;
    resgen::TextTable table;
    std::vector<uint8_t> blob;
    if (!LoadTable(options, resgen::StringTableSpec(options.count), &table, &diagnostics) ||
        !resgen::WriteStringTable(table, &blob, &diagnostics))
        return Report(diagnostics);
    // Read back every text the way the program finds it.
    auto reader = resgen::StringTableReader::Open(blob);
    for (const std::string& locale : table.spec.locales)
        for (const std::string& key : table.keys)
            if (!reader || reader->Text(locale, key) != table.TextsOf(locale).at(key))
                diagnostics.push_back("read-back of " + key + " " + locale + " failed");
    if (diagnostics.empty() && !WriteIfChanged(options.out, AsString(blob)))
        diagnostics.push_back(options.out + ": cannot be written");
    return Report(diagnostics);
}

int RunCatalogue(const Options& options) {
    Diagnostics diagnostics;
    resgen::TextTable table;
    std::vector<uint8_t> blob;
    if (!LoadTable(options, resgen::CatalogueSpec(options.count), &table, &diagnostics) ||
        !resgen::WriteCatalogue(options.name, table, &blob, &diagnostics))
        return Report(diagnostics);
    auto reader = resgen::CatalogueReader::Open(blob);
    for (const std::string& locale : table.spec.locales)
        for (const std::string& code : table.keys)
            if (!reader || reader->Text(locale, static_cast<uint32_t>(std::stoul(code))) !=
                               table.TextsOf(locale).at(code))
                diagnostics.push_back("read-back of " + code + " " + locale + " failed");
    if (diagnostics.empty() && !WriteIfChanged(options.out, AsString(blob)))
        diagnostics.push_back(options.out + ": cannot be written");
    return Report(diagnostics);
}

int RunEmbed(const Options& options) {
    Diagnostics diagnostics;
    std::vector<resgen::EmbeddedResource> resources;
    if (options.out.empty()) diagnostics.push_back("--out is required");
    if (resgen::CollectResources(options.roots, options.skip, &resources, &diagnostics) &&
        resgen::SortResources(&resources, &diagnostics) && diagnostics.empty() &&
        !WriteIfChanged(options.out, resgen::EmbedSource(resources)))
        diagnostics.push_back(options.out + ": cannot be written");
    return Report(diagnostics);
}

int RunDump(const Options& options) {
    if (options.files.size() != 1) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string content;
    if (!resgen::ReadFile(options.files[0], &content))
        return Report({options.files[0] + ": cannot be read"});
    const std::span<const uint8_t> blob(reinterpret_cast<const uint8_t*>(content.data()),
                                        content.size());
    if (auto strings = resgen::StringTableReader::Open(blob)) {
        for (uint32_t l = 0; l < strings->LocaleCount(); ++l)
            for (uint32_t k = 0; k < strings->KeyCount(); ++k) {
                auto locale = strings->Locale(l);
                auto key = strings->Key(k);
                auto text = locale && key ? strings->Text(*locale, *key) : std::nullopt;
                std::printf("%s\t%s\t%s\n", key ? std::string(*key).c_str() : "?",
                            locale ? locale->c_str() : "?",
                            text ? resgen::Escape(*text).c_str() : "(missing)");
            }
        return 0;
    }
    if (auto catalogue = resgen::CatalogueReader::Open(blob)) {
        for (uint32_t l = 0; l < catalogue->LocaleCount(); ++l)
            for (uint32_t c = 0; c < catalogue->CodeCount(); ++c) {
                auto locale = catalogue->Locale(l);
                auto code = catalogue->Code(c);
                auto text = locale && code ? catalogue->Text(*locale, *code) : std::nullopt;
                std::printf("%s\t%s\t%s\n", code ? std::to_string(*code).c_str() : "?",
                            locale ? locale->c_str() : "?",
                            text ? resgen::Escape(*text).c_str() : "(missing)");
            }
        return 0;
    }
    return Report({options.files[0] + ": neither a string table nor a catalogue"});
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!ParseOptions(argc, argv, &options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (options.command == "strings") return RunStrings(options);
    if (options.command == "catalogue") return RunCatalogue(options);
    if (options.command == "embed") return RunEmbed(options);
    if (options.command == "dump") return RunDump(options);
    std::fputs(kUsage, stderr);
    return 2;
}
