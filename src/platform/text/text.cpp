/*
 * Opens fonts, breaks text into lines and draws it into a bitmap, with fontconfig finding files
 * and FreeType rendering glyphs. A process-wide Registry holds the memory fonts and the fallback
 * answers; a Font holds its faces and rendered glyphs. DrawText measures through BreakLines and
 * then draws from the same glyph cache. This shared state has no lock, so calls from several
 * threads need ordering from outside. Memory fonts have to be added before text that relies on
 * them as fallback is first measured, since fallback answers are cached.
 */
#include "platform/text/text.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

namespace platform::text {
namespace {

using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Where a face comes from: a file and its face index, or bytes in memory.
struct FaceSource {
    std::string path;
    int index = 0;
    // Non-null selects the memory source in OpenFace; otherwise path is used.
    Bytes bytes;
    std::string name;  // "memory:<family>" or the path

    // The index tells apart the faces of one collection file: "/a/b.ttc#0" and "/a/b.ttc#1" are
    // different keys.
    std::string Key() const { return name + "#" + std::to_string(index); }
};

// Returns null on failure; otherwise the caller owns the face. FreeType does not copy memory
// bytes, so source.bytes has to stay alive as long as the face does.
FT_Face OpenFace(FT_Library library, const FaceSource& source) {
    FT_Face face = nullptr;
    FT_Error error = source.bytes ? FT_New_Memory_Face(library, source.bytes->data(),
                                                       static_cast<FT_Long>(source.bytes->size()),
                                                       source.index, &face)
                                  : FT_New_Face(library, source.path.c_str(), source.index, &face);
    return error ? nullptr : face;
}

struct MemoryFont {
    std::string family;  // lower case
    FaceSource source;
    FT_Face face;  // kept for the code point checks of the fallback
};

// The process's FreeType library, fontconfig, the memory fonts and the fallback cache.
class Registry {
  public:
    // Never destroyed: fonts cached elsewhere may outlive any static here, and their faces
    // need the library.
    static Registry& Get() {
        static Registry* registry = new Registry;
        return *registry;
    }

    FT_Library library() const { return library_; }
    std::vector<MemoryFont>& memoryFonts() { return memoryFonts_; }

    // The face to draw CP with when the font lacks it; none when no font has it.
    const std::optional<FaceSource>& Fallback(char32_t cp) {
        // A search that found nothing is cached as well, so a character no font has costs one
        // search. The reference returned stays valid because unordered_map does not move its
        // elements when it grows.
        auto it = fallbacks_.find(cp);
        if (it == fallbacks_.end()) it = fallbacks_.emplace(cp, FindFallback(cp)).first;
        return it->second;
    }

    // fontconfig answers with the nearest font, so an unknown family usually still gives a face.
    // SystemHasFamily is the one that tells whether the family exists.
    std::optional<FaceSource> Match(std::string_view family) {
        FcPattern* pattern = FcPatternCreate();
        // Copied because a string_view need not end in a NUL, which fontconfig expects.
        const std::string name(family);
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
        std::optional<FaceSource> found = FirstFile(pattern, 0, false);
        FcPatternDestroy(pattern);
        return found;
    }

    bool SystemHasFamily(std::string_view family) {
        if (!fontconfig_) return false;
        FcPattern* pattern = FcPatternCreate();
        const std::string name(family);
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
        FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
        // Lists fonts that carry this family, without the substitution a match would apply.
        FcFontSet* set = FcFontList(nullptr, pattern, objects);
        const bool found = set && set->nfont > 0;
        if (set) FcFontSetDestroy(set);
        FcObjectSetDestroy(objects);
        FcPatternDestroy(pattern);
        return found;
    }

  private:
    Registry() {
        // A null library is the sign of failure that AddMemoryFont and OpenFont test for.
        if (FT_Init_FreeType(&library_)) library_ = nullptr;
        fontconfig_ = FcInit();
    }

    static const char* LanguageOf(char32_t cp) {
        // Korean is tested first because 0x3130 to 0x318F lies inside the wider range below:
        // U+3131 gives "ko", while the kana U+3042 gives "zh-cn".
        if ((cp >= 0x1100 && cp <= 0x11FF) || (cp >= 0x3130 && cp <= 0x318F) ||
            (cp >= 0xAC00 && cp <= 0xD7AF))
            return "ko";
        if ((cp >= 0x2E80 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
            (cp >= 0xFF00 && cp <= 0xFFEF) || (cp >= 0x20000 && cp <= 0x2FFFF))
            return "zh-cn";
        return nullptr;
    }

    // The first font of fontconfig's sorted list for the pattern that has the code point (any
    // font when cp is 0).
    std::optional<FaceSource> FirstFile(FcPattern* pattern, char32_t cp, bool sort) {
        if (!fontconfig_) return std::nullopt;
        // fontconfig needs both substitutions done on a pattern before it is matched or sorted.
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        std::optional<FaceSource> found;
        // Accepts a font that names a file and, for a nonzero cp, has the character. Its answer
        // tells the loop below whether to stop.
        auto take = [&](FcPattern* font) {
            FcChar8* file = nullptr;
            if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) return false;
            FcCharSet* charset = nullptr;
            if (cp != 0 && (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch ||
                            !FcCharSetHasChar(charset, cp)))
                return false;
            int index = 0;
            FcPatternGetInteger(font, FC_INDEX, 0, &index);
            FaceSource source;
            // Copied into the source because the string belongs to the pattern, which is destroyed
            // before the result is used.
            source.path = reinterpret_cast<const char*>(file);
            source.index = index;
            source.name = source.path;
            found = source;
            return true;
        };
        if (sort) {
            // FcFalse keeps the list untrimmed, so fonts that add no new coverage stay in it. The
            // list runs from best to worst match, so the first font accepted is the best one.
            FcFontSet* set = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
            for (int i = 0; set && i < set->nfont; ++i)
                if (take(set->fonts[i])) break;
            if (set) FcFontSetDestroy(set);
        } else if (FcPattern* font = FcFontMatch(nullptr, pattern, &result)) {
            take(font);
            FcPatternDestroy(font);
        }
        return found;
    }

    std::optional<FaceSource> FindFallback(char32_t cp) {
        // Memory fonts go before system ones, in the order they were added. Index 0 means that the
        // face lacks the character.
        for (const MemoryFont& font : memoryFonts_)
            if (FT_Get_Char_Index(font.face, cp) != 0) return font.source;
        FcPattern* pattern = FcPatternCreate();
        FcCharSet* charset = FcCharSetCreate();
        // In the pattern the character is a preference, not a filter: the sorted list may hold
        // fonts without it, so FirstFile checks each font's own set.
        FcCharSetAddChar(charset, cp);
        FcPatternAddCharSet(pattern, FC_CHARSET, charset);
        if (const char* language = LanguageOf(cp))
            FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(language));
        std::optional<FaceSource> found = FirstFile(pattern, cp, true);
        FcCharSetDestroy(charset);
        FcPatternDestroy(pattern);
        return found;
    }

    FT_Library library_ = nullptr;
    bool fontconfig_ = false;
    std::vector<MemoryFont> memoryFonts_;
    std::unordered_map<char32_t, std::optional<FaceSource>> fallbacks_;
};

// Characters next to which a line may break without a space. The punctuation tests below then take
// back some of these places.
bool IsBreakableCjk(char32_t cp) {
    return (cp >= 0x1100 && cp <= 0x11FF) || (cp >= 0x2E80 && cp <= 0x9FFF) ||
           (cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
           (cp >= 0xFF00 && cp <= 0xFFEF) || (cp >= 0x20000 && cp <= 0x2FFFF);
}

// Closing punctuation never starts a line and opening punctuation never ends one.
bool NoBreakBefore(char32_t cp) {
    static constexpr std::u32string_view kClosing =
        U"\u3001\u3002\uFF0C\uFF0E\uFF1A\uFF1B\uFF01\uFF1F\uFF09\u300B\u300D\u300F\u3011"
        U"\u201D\u2019\u2026,.:;!?)]";
    return kClosing.find(cp) != std::u32string_view::npos;
}

bool NoBreakAfter(char32_t cp) {
    static constexpr std::u32string_view kOpening = U"\u201C\u2018\uFF08\u300A\u300C\u300E\u3010([";
    return kOpening.find(cp) != std::u32string_view::npos;
}

}  // namespace

// One family at one pixel size. Slot 0 of faces_ is the font's own face and fallback faces are
// appended as characters need them. Glyphs are rendered on first use and then kept for the life of
// the font.
class Font {
  public:
    struct Glyph {
        // left runs from the pen to the bitmap's left edge and top from the baseline up to its
        // first row; advance moves the pen, all in whole pixels.
        int width = 0, height = 0, left = 0, top = 0, advance = 0;
        // One byte a pixel, width times height, without padding between rows.
        std::vector<uint8_t> coverage;
    };

    Font(std::string family, FaceSource source, FT_Face face, int pixelSize)
        : family_(std::move(family)), source_(source.name), pixelSize_(pixelSize) {
        // Takes ownership of the face. It has to come before the metrics are read, because AddFace
        // sets the pixel size they depend on.
        AddFace(source, face);
        const FT_Size_Metrics& metrics = face->size->metrics;
        // Metrics are in 1/64 pixel and rounded up: 833 is 13.02 pixels and gives (833 + 63) >> 6
        // = 14.
        ascender_ = static_cast<int>((metrics.ascender + 63) >> 6);
        lineHeight_ = std::max(1, static_cast<int>((metrics.height + 63) >> 6));
    }
    ~Font() {
        // Runs before faces_ itself is destroyed, so the memory bytes held by the slots are still
        // there.
        for (Slot& slot : faces_) FT_Done_Face(slot.face);
    }
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    const std::string& family() const { return family_; }
    const std::string& source() const { return source_; }
    int lineHeight() const { return lineHeight_; }
    int ascender() const { return ascender_; }

    bool Has(char32_t cp) { return FaceFor(cp).second != 0; }

    const Glyph& GlyphFor(char32_t cp) {
        auto it = glyphs_.find(cp);
        // An empty glyph from a failed render is cached too, so the failure is not repeated for
        // each occurrence.
        if (it == glyphs_.end()) it = glyphs_.emplace(cp, Render(cp)).first;
        return it->second;
    }

  private:
    struct Slot {
        std::string key;
        FaceSource source;  // keeps memory bytes alive as long as the face
        FT_Face face;
    };

    size_t AddFace(const FaceSource& source, FT_Face face) {
        // Width 0 tells FreeType to use the height for both. Fallback faces get the same size as
        // the font's own.
        FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize_));
        faces_.push_back({source.Key(), source, face});
        return faces_.size() - 1;
    }

    // The face slot that draws CP: the font's own, else the fallback for the code point.
    std::pair<FT_Face, FT_UInt> FaceFor(char32_t cp) {
        // Glyph index 0 is the missing-glyph symbol. When no fallback helps, it is returned with
        // the font's own face, so something can still be drawn.
        if (FT_UInt index = FT_Get_Char_Index(faces_[0].face, cp)) return {faces_[0].face, index};
        const std::optional<FaceSource>& fallback = Registry::Get().Fallback(cp);
        if (!fallback) return {faces_[0].face, 0};
        // Many characters share one fallback font; searching by key keeps its face from being
        // opened once for each of them.
        const std::string key = fallback->Key();
        auto slot =
            std::find_if(faces_.begin(), faces_.end(), [&](const Slot& s) { return s.key == key; });
        FT_Face face = nullptr;
        if (slot != faces_.end()) {
            face = slot->face;
        } else {
            face = OpenFace(Registry::Get().library(), *fallback);
            if (!face) return {faces_[0].face, 0};
            AddFace(*fallback, face);
        }
        return {face, FT_Get_Char_Index(face, cp)};
    }

    Glyph Render(char32_t cp) {
        Glyph glyph;
        // Line ends get no width, so they do not count in measurements, even in single-line text
        // where a newline does not break.
        if (cp == '\n' || cp == '\r') return glyph;
        auto [face, index] = FaceFor(cp);
        if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) ||
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL))
            return glyph;
        const FT_GlyphSlot slot = face->glyph;
        // The advance is rounded to the nearest pixel: 545 is 8.52 pixels and gives (545 + 32) >>
        // 6 = 9.
        glyph.advance = static_cast<int>((slot->advance.x + 32) >> 6);
        glyph.left = slot->bitmap_left;
        glyph.top = slot->bitmap_top;
        glyph.width = static_cast<int>(slot->bitmap.width);
        glyph.height = static_cast<int>(slot->bitmap.rows);
        const unsigned char mode = slot->bitmap.pixel_mode;
        if (mode != FT_PIXEL_MODE_GRAY && mode != FT_PIXEL_MODE_MONO &&
            mode != FT_PIXEL_MODE_BGRA) {
            glyph.width = glyph.height = 0;  // nothing we can draw; the advance stays
            return glyph;
        }
        glyph.coverage.resize(static_cast<size_t>(glyph.width) * glyph.height);
        for (int y = 0; y < glyph.height; ++y) {
            // Source rows lie pitch bytes apart, which can be more than the pixels need, while the
            // coverage rows are packed.
            const uint8_t* row =
                slot->bitmap.buffer + static_cast<ptrdiff_t>(y) * slot->bitmap.pitch;
            uint8_t* out = glyph.coverage.data() + static_cast<size_t>(y) * glyph.width;
            // For one-bit rows, x = 10 reads bit 5 of byte 1 and becomes 0 or 255. For colour
            // glyphs the alpha byte alone is taken, so their colours are dropped.
            for (int x = 0; x < glyph.width; ++x) {
                // Bitmap strikes come one bit a pixel (high bit first), colour ones as BGRA.
                out[x] = mode == FT_PIXEL_MODE_GRAY   ? row[x]
                         : mode == FT_PIXEL_MODE_MONO ? ((row[x >> 3] >> (7 - (x & 7))) & 1) * 255
                                                      : row[x * 4 + 3];
            }
        }
        return glyph;
    }

    std::string family_;
    std::string source_;
    int pixelSize_;
    int ascender_ = 0;
    int lineHeight_ = 1;
    std::vector<Slot> faces_;
    std::unordered_map<char32_t, Glyph> glyphs_;
};

// Copies the bytes, so the caller may free them. The font is known by the family given here; the
// name inside the font is not read.
bool AddMemoryFont(std::span<const uint8_t> bytes, std::string_view family) {
    Registry& registry = Registry::Get();
    if (!registry.library() || bytes.empty()) return false;
    FaceSource source;
    source.bytes = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
    source.name = "memory:" + std::string(family);
    FT_Face face = OpenFace(registry.library(), source);
    if (!face) return false;
    // The registry keeps this face for fallback checks, while OpenFont opens another for each
    // Font.
    registry.memoryFonts().push_back({Lower(family), source, face});
    return true;
}

bool IsFamilyInstalled(std::string_view family) {
    Registry& registry = Registry::Get();
    const std::string lower = Lower(family);
    for (const MemoryFont& font : registry.memoryFonts())
        if (font.family == lower) return true;
    return registry.SystemHasFamily(family);
}

std::shared_ptr<Font> OpenFont(std::string_view family, double pixelSize) {
    Registry& registry = Registry::Get();
    if (!registry.library()) return nullptr;
    // The size ends up between 1 and 1000, so a zero or negative request still gives a usable
    // font.
    const int size = std::clamp(gfx::TruncateToInt(pixelSize), 1, 1000);
    std::optional<FaceSource> source;
    const std::string lower = Lower(family);
    // A memory font wins over a system font of the same family, and the earliest added wins among
    // equals.
    for (const MemoryFont& font : registry.memoryFonts())
        if (font.family == lower) {
            source = font.source;
            break;
        }
    if (!source) source = registry.Match(family);
    if (!source) return nullptr;
    // Each Font needs a face of its own because the pixel size is stored in the face.
    FT_Face face = OpenFace(registry.library(), *source);
    if (!face) return nullptr;
    return std::make_shared<Font>(std::string(family), *source, face, size);
}

std::string FontFamily(const Font& font) {
    return font.family();
}

std::string FontSource(const Font& font) {
    return font.source();
}

int LineHeight(const Font& font) {
    return font.lineHeight();
}

bool CanDraw(Font& font, char32_t cp) {
    return font.Has(cp);
}

// Decodes strictly: a bad sequence gives U+FFFD and moves on by one byte. The cut-off sequence E2
// 82 at the end therefore becomes two replacement characters, one for each byte.
std::u32string DecodeUtf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The leading bits give the length: 110 for two bytes, 1110 for three, 11110 for four. A
        // stray continuation byte gives 0 and is refused.
        int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        char32_t cp = length == 1   ? c
                      : length == 2 ? (c & 0x1F)
                      : length == 3 ? (c & 0x0F)
                                    : (c & 0x07);
        // Checked before the loop, which would otherwise read past the end of a truncated
        // sequence.
        bool ok = length > 0 && i + length <= text.size();
        for (int k = 1; ok && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next >> 6) != 2) ok = false;
            cp = (cp << 6) | (next & 0x3F);
        }
        // The smallest value that needs each length. C0 80 decodes to 0, which is below 0x80, so
        // the overlong form is refused.
        static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        out.push_back(ok ? cp : U'\uFFFD');
        i += ok ? length : 1;
    }
    return out;
}

namespace {

int Width(Font& font, std::u32string_view text) {
    int width = 0;
    // Adds up the same rounded advances by which DrawText moves its pen, so measured and drawn
    // widths agree.
    for (char32_t c : text) width += font.GlyphFor(c).advance;
    return width;
}

std::u32string_view TrimTrailingSpaces(std::u32string_view text) {
    while (!text.empty() && text.back() == U' ') text.remove_suffix(1);
    return text;
}

// "C:\start...\last": the last path component is kept, the rest cut from its end.
std::u32string PathEllipsis(Font& font, std::u32string_view line, int maxWidth) {
    const size_t separator = line.find_last_of(U"/\\");
    std::u32string_view head =
        separator == std::u32string_view::npos ? line : line.substr(0, separator);
    // The tail keeps its separator, so the result reads "...\name".
    const std::u32string_view tail =
        separator == std::u32string_view::npos ? std::u32string_view() : line.substr(separator);
    const int fixed = Width(font, U"...") + Width(font, tail);
    int headWidth = Width(font, head);
    // At 10 pixels a character and a limit of 120, "C:\data\abc" has 70 fixed (dots and "\abc")
    // and a head of 70. Two characters go and "C:\da...\abc" fills 120. If the tail alone is too
    // wide, the head runs empty and the result still exceeds the limit.
    while (!head.empty() && headWidth + fixed > maxWidth) {
        headWidth -= font.GlyphFor(head.back()).advance;
        head.remove_suffix(1);
    }
    std::u32string out(head);
    out += U"...";
    out += tail;
    return out;
}

std::vector<std::u32string> BreakLines(Font& font, std::u32string_view text, int maxWidth,
                                       unsigned flags) {
    std::vector<std::u32string> lines;
    // Single-line wins over word break: newlines then neither break nor appear, as they are
    // dropped when the line is copied.
    const bool single = flags & kSingleLine;
    const bool wrap = (flags & kWordBreak) && !single;
    const size_t n = text.size();
    constexpr size_t npos = std::u32string_view::npos;
    size_t start = 0;
    // Each round adds one line, so empty text gives one empty line and a final newline adds an
    // empty line after it. next lies beyond start whenever it is set, so the loop ends.
    for (;;) {
        int width = 0;
        // breakEnd is where the line would stop and breakNext where the following one would start;
        // they differ when a space is skipped between them. If nothing changes end and next, the
        // rest of the text is the last line.
        size_t breakEnd = npos, breakNext = npos, end = n, next = npos;
        for (size_t i = start; i < n; ++i) {
            const char32_t c = text[i];
            if (c == U'\n' && !single) {
                end = i;
                next = i + 1;
                break;
            }
            const int advance = font.GlyphFor(c).advance;
            // A space is a place to break but does not itself force one: it may hang over the edge
            // and is trimmed when it ends the line.
            if (c == U' ') {
                breakEnd = i;
                breakNext = i + 1;
                width += advance;
                continue;
            }
            // Allows a break in front of this character, also after Latin text. The i > start test
            // keeps the line from coming out empty.
            if (wrap && IsBreakableCjk(c) && i > start && !NoBreakBefore(c) &&
                !NoBreakAfter(text[i - 1])) {
                breakEnd = i;
                breakNext = i;
            }
            // At 10 pixels a character and a limit of 50, "ab cdef" overflows at "e"; the line
            // ends at 2 and the next starts at 3, giving "ab" and "cdef". Without a break so far,
            // a long word runs over the limit.
            if (wrap && width + advance > maxWidth && breakEnd != npos) {
                end = breakEnd;
                next = breakNext;
                break;
            }
            width += advance;
            // Allows a break behind this character, which lets a Latin word that follows move down
            // whole. A closing mark next in the text prevents it, so the mark stays on this line.
            if (wrap && IsBreakableCjk(c) && !NoBreakAfter(c) &&
                !(i + 1 < n && NoBreakBefore(text[i + 1]))) {
                breakEnd = i + 1;
                breakNext = i + 1;
            }
        }
        std::u32string line;
        for (char32_t c : TrimTrailingSpaces(text.substr(start, end - start)))
            if (c != U'\n' && c != U'\r') line.push_back(c);
        // Works on each finished line separately, after wrapping.
        if ((flags & kPathEllipsis) && Width(font, line) > maxWidth)
            line = PathEllipsis(font, line, maxWidth);
        lines.push_back(std::move(line));
        if (next == npos) break;
        start = next;
    }
    return lines;
}

// x and y are the top left corner of the glyph's bitmap. clip has to lie inside the target, since
// it is the one bound on the pixels written.
void DrawGlyph(gfx::Bitmap& target, const Font::Glyph& glyph, int x, int y, const gfx::Rect& clip) {
    for (int row = 0; row < glyph.height; ++row) {
        const int ty = y + row;
        if (ty < clip.y || ty >= clip.y + clip.h) continue;
        uint8_t* out = target.Row(ty);
        const uint8_t* in = glyph.coverage.data() + static_cast<size_t>(row) * glyph.width;
        for (int col = 0; col < glyph.width; ++col) {
            const int tx = x + col;
            if (tx < clip.x || tx >= clip.x + clip.w || in[col] == 0) continue;
            uint8_t* p = out + static_cast<size_t>(tx) * 4;
            // Keeps the brighter value, so overlapping glyphs do not erase each other: 90 over 200
            // stays 200. The three colour bytes become equal and the fourth is left as it was.
            const uint8_t v = std::max(p[0], in[col]);
            p[0] = p[1] = p[2] = v;
        }
    }
}

gfx::Rect Intersect(const gfx::Rect& a, const gfx::Rect& b) {
    // Computed in 64 bits because x + w can exceed int for a rectangle near its limits.
    const int64_t x0 = std::max<int64_t>(a.x, b.x), y0 = std::max<int64_t>(a.y, b.y);
    const int64_t x1 = std::min<int64_t>(int64_t{a.x} + a.w, int64_t{b.x} + b.w);
    const int64_t y1 = std::min<int64_t>(int64_t{a.y} + a.h, int64_t{b.y} + b.h);
    if (x1 <= x0 || y1 <= y0) return {};
    return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
            static_cast<int>(y1 - y0)};
}

}  // namespace

// Lays the text out and returns the area it takes, whether or not it draws. The area starts at the
// corner of rect even for centred text, and its width is the widest line, which may exceed rect.w.
gfx::Rect DrawText(gfx::Bitmap* target, std::u32string_view text, Font& font, gfx::Rect rect,
                   unsigned flags) {
    const std::vector<std::u32string> lines = BreakLines(font, text, rect.w, flags);
    std::vector<int> widths;
    int widest = 0;
    for (const std::u32string& line : lines) {
        widths.push_back(Width(font, line));
        widest = std::max(widest, widths.back());
    }
    const int lineHeight = font.lineHeight();
    const gfx::Rect taken = {
        rect.x, rect.y, widest,
        static_cast<int>(std::min<int64_t>(int64_t{lineHeight} * static_cast<int64_t>(lines.size()),
                                           std::numeric_limits<int>::max()))};
    if ((flags & kCalcRect) || !target || target->empty()) return taken;

    // The bitmap's bounds apply even with kNoClip, as DrawGlyph relies on them.
    gfx::Rect clip = {0, 0, target->width(), target->height()};
    if (!(flags & kNoClip)) clip = Intersect(clip, rect);
    if (clip.w <= 0 || clip.h <= 0) return taken;
    int64_t top = rect.y;
    // Applies to single-line text alone. A height of 40 and a line of 16 move the text down by 12;
    // a line taller than rect moves it up.
    if ((flags & kVCenter) && (flags & kSingleLine)) top += (int64_t{rect.h} - lineHeight) / 2;
    for (size_t i = 0; i < lines.size(); ++i) {
        const int64_t baseline = top + static_cast<int64_t>(i) * lineHeight + font.ascender();
        // Lines run downwards, so once one is this far below the clip the rest are too.
        if (baseline - lineHeight > clip.y + clip.h) break;
        int64_t pen = rect.x;
        // Each line is centred by its own width: 40 in 100 starts 30 to the right, and a line
        // wider than rect starts left of it.
        if (flags & kCenter) pen += (int64_t{rect.w} - widths[i]) / 2;
        for (char32_t c : lines[i]) {
            const Font::Glyph& glyph = font.GlyphFor(c);
            if (pen > clip.x + clip.w) break;
            // A glyph without pixels, such as a space, still moves the pen below.
            if (glyph.width > 0)
                DrawGlyph(*target, glyph, static_cast<int>(pen + glyph.left),
                          static_cast<int>(baseline - glyph.top), clip);
            pen += glyph.advance;
        }
    }
    return taken;
}

}  // namespace platform::text

#if defined(ZV_SANITIZE)
// fontconfig's configuration parser keeps a few allocations it never frees; the leak check is
// for our code.
extern "C" const char* __lsan_default_suppressions() {
    // The leak checker finds this function by its name and skips leaks whose stack passes through
    // the named library.
    return "leak:libfontconfig.so\n";
}
#endif
