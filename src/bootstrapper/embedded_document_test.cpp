/*
 * Checks the path from an executable's certificate entries to the members of the document, for PE
 * and ELF files. Two fixtures build files in memory, with fields a test can override to damage one
 * part of an otherwise sound file. The certificate readers get these bytes through a temporary
 * file, while the section finder works on them directly. A fake clock drives the expiry tests, and
 * captured log lines tell a quiet empty result from a reported failure.
 */
#include "bootstrapper/embedded_document.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <sstream>

#include "bootstrapper/base64.h"
#include "bootstrapper/elf_section.h"
#include "bootstrapper/pe_certificates.h"
#include "bootstrapper/program_certificates.h"
#include "platform/clock/clock.h"
#include "support/clock_fake.h"
#include "support/log_capture_support.h"
#include "support/program_document_support.h"
#include "support/temp_dir.h"

namespace Bootstrapper {
namespace {

// The level at which GetSignerInfo logs a failed read.
constexpr int kDebug = 1;

// One certificate entry to write. The length is kept apart from the data, so a test can claim a
// length that does not match.
struct Entry {
    uint32_t length;  // dwLength as written
    uint16_t type;
    std::string data;
};

// Writes the lowest byte first and lengthens the string when the value would not fit; it never
// shortens it.
void PutU32(std::string& bytes, size_t at, uint32_t value) {
    if (bytes.size() < at + 4) bytes.resize(at + 4);
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// A PE32 file: DOS header, NT headers at 64, the certificate table at 512.
struct PeFixture {
    std::vector<Entry> entries;
    // Written lowest byte first, this is "PE" followed by two zero bytes.
    uint32_t signature = 0x4550;
    uint32_t ntOffset = 64;  // as the DOS header gives it; the headers always lie at 64
    uint32_t tableOffset = 512;
    std::optional<uint32_t> tableSize;  // the entries' lengths when unset
    // Applied last, after the table is in place; 0 means no cut.
    size_t cutAt = 0;                   // file cut to this size when set

    std::string Bytes() const {
        // Leaves room for the headers, and the fields that are not set below read as zero.
        std::string bytes(512, '\0');
        bytes[0] = 'M';
        bytes[1] = 'Z';
        // Offset 60 of the DOS header tells where the NT headers start.
        PutU32(bytes, 60, ntOffset);
        PutU32(bytes, 64, signature);
        std::string table;
        for (const Entry& entry : entries) {
            std::string header(8, '\0');
            PutU32(header, 0, entry.length);
            // The revision, 0x0200, lowest byte first.
            header[4] = 0x00;
            header[5] = 0x02;
            header[6] = static_cast<char>(entry.type);
            header[7] = static_cast<char>(entry.type >> 8);
            // No padding is added, so an entry with 13 bytes of data takes 21, and the next one
            // starts at an odd offset.
            table += header + entry.data;
        }
        // The certificate directory of a PE32 file: 4 signature bytes, 20 of file header, 96 of
        // optional header fields and four directories of 8 bytes come before it, 152 in all. Its
        // first field is a file offset, not a memory address as in the other directories.
        PutU32(bytes, 64 + 152, tableOffset);
        PutU32(bytes, 64 + 156, tableSize.value_or(static_cast<uint32_t>(table.size())));
        // A tableOffset above 512 puts zeros between the headers and the table.
        bytes.resize(tableOffset, '\0');
        bytes += table;
        if (cutAt) bytes.resize(cutAt);
        return bytes;
    }
};

// The length counts the 8 header bytes as well as the data, so 13 bytes of data give 21.
Entry Data(uint16_t type, const std::string& data) {
    return {static_cast<uint32_t>(data.size() + 8), type, data};
}

class PeCertificatesTest : public ::testing::Test {
  protected:
    // Uses one file name throughout, so a path from an earlier call names the newest bytes.
    std::string Write(const std::string& bytes) {
        const std::string path = (dir_ / "setup.exe").string();
        zvtest::WriteFile(path, bytes);
        return path;
    }

    zvtest::TempDir dir_;
    zvtest::ScopedLogCapture log_;
};

TEST_F(PeCertificatesTest, EntriesFollowOneAnotherWithoutPadding) {
    PeFixture pe;
    // The two entries of type 5 differ, so the test can tell which one is taken as the document.
    pe.entries = {Data(2, std::string(13, 'S')), Data(5, R"({"session":"abc"})"),
                  Data(5, R"({"session":"second"})")};
    CertificateReaderResult result;
    ASSERT_TRUE(ReadPeCertificates(result, Write(pe.Bytes()).c_str()));
    ASSERT_EQ(result.entries.size(), 3u);
    EXPECT_EQ(result.entries[0].type, 2);
    // Offsets count from the start of the file and point at the data, past the 8-byte entry
    // header.
    EXPECT_EQ(result.entries[0].offset, 512u + 8);
    EXPECT_EQ(result.entries[0].length, 13u);
    // The first entry takes 13 + 8 = 21 bytes, so the data of the second starts at 512 + 21 + 8 =
    // 541.
    EXPECT_EQ(result.entries[1].offset, 512u + 21 + 8);
    EXPECT_EQ(std::string(result.entries[1].data.begin(), result.entries[1].data.end()),
              R"({"session":"abc"})");
    EXPECT_EQ(GetSignerInfo(Write(pe.Bytes()).c_str()), R"({"session":"abc"})");
    EXPECT_TRUE(log_.Messages(kDebug).empty());
}

TEST_F(PeCertificatesTest, TextEndsAtTheFirstZeroByte) {
    PeFixture pe;
    // The explicit length keeps the zero byte and what follows it: 9 characters of JSON, the zero
    // and 4 more make 14.
    pe.entries = {Data(5, std::string("{\"a\":\"b\"}\0junk", 14))};
    EXPECT_EQ(GetSignerInfo(Write(pe.Bytes()).c_str()), "{\"a\":\"b\"}");
}

TEST_F(PeCertificatesTest, SignedWithoutDocumentGivesNothingAndNoLogLine) {
    PeFixture pe;
    // A readable table without a document is a normal case and logs nothing, unlike a table that
    // cannot be read.
    pe.entries = {Data(2, std::string(40, 'S'))};
    EXPECT_EQ(GetSignerInfo(Write(pe.Bytes()).c_str()), "");
    EXPECT_TRUE(log_.Messages(kDebug).empty());
}

TEST_F(PeCertificatesTest, DamagedFilesGiveTheirReasons) {
    const std::string kInvalid =
        "Certificate data is present, but invalid. Executable contents may have been modified "
        "after certificates were embedded. ";
    struct Case {
        const char* what;
        std::function<std::string()> bytes;
        // The entries read before the damage. With at least one, the reader reports success
        // although it also leaves a reason.
        size_t entries;
        std::string reason;
    } cases[] = {
        {"not MZ", [] { return std::string(600, 'x'); }, 0, "Failed to read DOS header in file\n"},
        {"short", [] { return std::string("MZ"); }, 0, "Failed to read DOS header in file\n"},
        {"signature",
         [] {
             PeFixture pe;
             // The reason gives the found value in hexadecimal, without a prefix.
             pe.signature = 0x1234;
             pe.entries = {Data(5, "{}")};
             return pe.Bytes();
         },
         0, "Header signature doesn't match expected value (expected: 0x4550, got: 1234)\n"},
        {"NT headers past the end of the file",
         [] {
             PeFixture pe;
             // This file has 512 + 8 + 2 = 522 bytes, so the given position lies far past its end.
             pe.ntOffset = 100000;
             pe.entries = {Data(5, "{}")};
             return pe.Bytes();
         },
         0, "Failed to seek to NT header section\n"},
        {"no directory",
         [] {
             PeFixture pe;
             // A size of 0 means there is no table, even though the directory still holds the
             // offset 512.
             pe.tableSize = 0;
             return pe.Bytes();
         },
         0, "File does not contain any certificates\n"},
        {"NT headers cut",
         [] {
             PeFixture pe;
             // The directory sits at 64 + 152 = 216, so this cut removes it together with the end
             // of the headers.
             pe.cutAt = 200;
             return pe.Bytes();
         },
         0, "Failed to read NT header from file\n"},
        {"table past the end of the file",
         [] {
             PeFixture pe;
             pe.tableOffset = 4096;
             // The directory still says 4096, but the file now ends at 1024, so the table cannot
             // be reached.
             pe.cutAt = 1024;
             pe.entries = {Data(5, "{}")};
             return pe.Bytes();
         },
         0, "Failed to seek to certificate data directory in file\n"},
        {"table header cut",
         [] {
             PeFixture pe;
             pe.entries = {Data(5, "{}")};
             // Leaves only 4 of the 8 header bytes of the first entry.
             pe.cutAt = 516;
             return pe.Bytes();
         },
         0, "Failed to read certificate header from file\n"},
        {"entry past the end of the file",
         [] {
             PeFixture pe;
             pe.entries = {Entry{0x10000, 5, std::string(16, 'x')}};
             // The claimed table is large enough for the entry's 0x10000 bytes, so it is the end
             // of the file, at 512 + 24 = 536, that makes the entry invalid.
             pe.tableSize = 0x20000;
             return pe.Bytes();
         },
         0, kInvalid + "offset=512, expected header size=8, parsed header size=65536\n"},
        {"zero length after one entry",
         [] {
             PeFixture pe;
             // The first entry takes 8 + 3 = 11 bytes, so the bad one is reported at 512 + 11 =
             // 523. A length of 0 would never move the reader forward.
             pe.entries = {Data(2, "sig"), Entry{0, 5, std::string(16, 'x')}};
             return pe.Bytes();
         },
         1, kInvalid + "offset=523, expected header size=8, parsed header size=0\n"},
        {"length shorter than the header",
         [] {
             PeFixture pe;
             // A length has to cover its own 8 header bytes; taking 8 from 3 would wrap in
             // unsigned arithmetic.
             pe.entries = {Entry{3, 5, std::string(16, 'x')}};
             return pe.Bytes();
         },
         0, kInvalid + "offset=512, expected header size=8, parsed header size=3\n"},
        {"length past the table",
         [] {
             PeFixture pe;
             // Added to the offset 512 in 32 bits, this length would wrap to 496 and seem to lie
             // inside the file.
             pe.entries = {Entry{0xFFFFFFF0u, 5, std::string(16, 'x')}};
             return pe.Bytes();
         },
         0, kInvalid + "offset=512, expected header size=8, parsed header size=4294967280\n"},
    };
    for (const Case& c : cases) {
        CertificateReaderResult result;
        EXPECT_EQ(ReadPeCertificates(result, Write(c.bytes()).c_str()), c.entries > 0) << c.what;
        EXPECT_EQ(result.entries.size(), c.entries) << c.what;
        EXPECT_EQ(result.reason.str(), c.reason) << c.what;
    }
}

TEST_F(PeCertificatesTest, MissingFile) {
    CertificateReaderResult result;
    const std::string path = (dir_ / "none.exe").string();
    EXPECT_FALSE(ReadPeCertificates(result, path.c_str()));
    // Searching backwards from position 0 compares only the start of the reason, so the text after
    // "error=" is left open.
    EXPECT_EQ(
        result.reason.str().rfind("Failed to open file for read. file=" + path + ", error=", 0), 0u)
        << result.reason.str();
}

TEST_F(PeCertificatesTest, TheRunningElfProgramHasNoDocument) {
    // The test program is itself an ELF file without a certificate section, so this runs the real
    // path lookup and ends in an empty document that does not count as expired.
    const EmbeddedDocument document = ParseEmbeddedDocument();
    EXPECT_FALSE(document.expired);
    EXPECT_EQ(document.text, "");
    EXPECT_TRUE(document.object.Empty());
    EXPECT_EQ(log_.Messages(kDebug),
              (std::vector<std::string>{
                  "Failed to extract certificate information. reason=File does not contain any "
                  "certificates\n"}));
}

class DocumentTest : public ::testing::Test {
  protected:
    void SetNow(uint64_t millisecondsSince1970) {
        // The reverse of the conversion in the code under test: milliseconds become units of 100
        // nanoseconds, counted from the file-time epoch.
        clock_.systemTime = platform::kUnixEpochFileTime + millisecondsSince1970 * 10'000;
    }
    zvtest::FakeClock clock_;
};

TEST_F(DocumentTest, ExpiryComparedAsWholeMilliseconds) {
    // The cases below are measured against this instant: the same millisecond has expired, the
    // next one has not.
    SetNow(1'700'000'000'000);
    struct Case {
        // Goes into the document as it stands, so the string cases bring their own quotes and the
        // last case is a bare number.
        std::string expiresAt;  // the member as written in JSON
        bool expired;
    } cases[] = {
        {R"("1700000000000")", true},  // the current millisecond
        {R"("1699999999999")", true},
        {R"("1700000000001")", false},
        {R"("0")", true},
        {R"("18446744073709551615")", false},
        {R"("18446744073709551616")", false},  // does not convert
        {R"("")", false},
        {R"("12abc")", false},
        {R"("+5")", false},
        {R"(" 5")", false},
        {R"("5 ")", false},
        {R"("-1")", false},
        {R"("0x10")", false},
        {"5", false},  // a number, not a string
    };
    for (const Case& c : cases) {
        const EmbeddedDocument document =
            ParseEmbeddedDocumentText(R"({"session":"s","expires_at":)" + c.expiresAt + "}");
        EXPECT_EQ(document.expired, c.expired) << c.expiresAt;
        // Expiry drops the text, so an empty text and the expected flag go together.
        EXPECT_EQ(document.text.empty(), c.expired) << c.expiresAt;
        EXPECT_EQ(GetMemberText(document, "session"), c.expired ? "" : "s") << c.expiresAt;
        EXPECT_EQ(Base64OfString(document).empty(), c.expired);
    }
    // Time moves on past the expiry.
    const std::string text = R"({"expires_at":"1700000000500"})";
    // Half a second ahead of the clock, so the same text is valid now and expired once the clock
    // reaches exactly that millisecond.
    EXPECT_FALSE(ParseEmbeddedDocumentText(text).expired);
    SetNow(1'700'000'000'500);
    EXPECT_TRUE(ParseEmbeddedDocumentText(text).expired);
}

TEST_F(DocumentTest, MembersAndEncoding) {
    // The text has no "expires_at", so the time does not matter here.
    SetNow(0);
    const std::string text = R"({"session":123,"other":"o","x":{"y":1}})";
    const EmbeddedDocument document = ParseEmbeddedDocumentText(text);
    EXPECT_EQ(document.text, text);
    // The member is a number, and it is not turned into text.
    EXPECT_EQ(GetMemberText(document, "session"), "");
    EXPECT_EQ(GetMemberText(document, "other"), "o");
    EXPECT_EQ(GetMemberText(document, "missing"), "");
    EXPECT_EQ(Base64OfString(document), Base64Encode(text));

    // Broken JSON, a top-level array and an empty text give the same empty document, and none of
    // them counts as expired.
    for (const char* bad : {"not json", "[1,2]", "{\"a\":", ""}) {
        const EmbeddedDocument empty = ParseEmbeddedDocumentText(bad);
        EXPECT_FALSE(empty.expired);
        EXPECT_EQ(empty.text, "");
        EXPECT_TRUE(empty.object.Empty());
        EXPECT_EQ(Base64OfString(empty), "");
    }
}

// Three bytes become four characters; a rest of two bytes is filled up with one "=" and a rest of
// one byte with two. The bytes FF FE 00 cover values above 127, a zero byte and the "/" character.
TEST(Base64, GroupsAndPadding) {
    struct Case {
        std::string in;
        const char* out;
    } cases[] = {
        {"abc", "YWJj"},
        {"ab", "YWI="},
        {"a", "YQ=="},
        {"", ""},
        {"abcd", "YWJjZA=="},
        {std::string("\xff\xfe\x00", 3), "//4A"},
        {"{\"session\":\"1\"}", "eyJzZXNzaW9uIjoiMSJ9"},
    };
    for (const Case& c : cases) EXPECT_EQ(Base64Encode(c.in), c.out) << c.in;

    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    // Two bytes need 4 characters, so 3 are too few. The call must fail and leave both the
    // capacity and the buffer as they were.
    size_t capacity = 3;
    EXPECT_FALSE(Base64Encode(&capacity, buffer, "ab", 2));
    EXPECT_EQ(capacity, 3u);
    EXPECT_EQ(buffer[0], '#');
    // On success the capacity becomes the number of characters written. Four bytes need 8, which
    // fills the buffer and leaves no terminator, so the check below builds its string with a
    // length.
    capacity = sizeof buffer;
    EXPECT_TRUE(Base64Encode(&capacity, buffer, "abcd", 4));
    EXPECT_EQ(capacity, 8u);
    EXPECT_EQ(std::string(buffer, capacity), "YWJjZA==");
}

// The certificate section of our ELF programs.

void Put(std::string& bytes, size_t at, uint64_t value, int width) {
    if (bytes.size() < at + width) bytes.resize(at + width);
    // Lowest byte first: 0x0200 with width 2 gives the bytes 00 02. The width may be at most 8, or
    // the shift would go past the value.
    for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// Has the same layout as a PE table entry: a length that counts the 8 header bytes, the revision,
// the type, then the data.
std::string ElfEntry(uint16_t type, const std::string& data) {
    std::string entry(8, '\0');
    Put(entry, 0, data.size() + 8, 4);
    Put(entry, 4, 0x0200, 2);
    Put(entry, 6, type, 2);
    return entry + data;
}

// An ELF file: header, the sections' bytes, the name table, then the section headers
// (index 0 empty, the given sections, the name table last).
struct ElfFixture {
    bool is64 = true;
    std::vector<std::pair<std::string, std::string>> sections;
    // The optional fields replace what the headers say without moving any bytes; when unset, the
    // values match the built file.
    std::optional<uint64_t> shoff;
    std::optional<uint16_t> shnum;
    std::optional<uint16_t> shstrndx;
    std::optional<uint64_t> firstSectionSize;  // overrides the size of section 1
    // 1 is a section with contents in the file, 8 one without.
    uint32_t firstSectionType = 1;
    size_t cutAt = 0;

    std::string Bytes() const {
        const size_t headerSize = is64 ? 64 : 52;
        const size_t entrySize = is64 ? 64 : 40;
        const int word = is64 ? 8 : 4;
        std::string bytes(headerSize, '\0');
        std::memcpy(bytes.data(),
                    "\x7F"
                    "ELF",
                    4);
        // 2 stands for 64 bits and 1 for 32 bits; the two bytes after it say little-endian and ELF
        // version 1.
        bytes[4] = is64 ? 2 : 1;
        bytes[5] = 1;
        bytes[6] = 1;
        // Starts with a zero byte, so name offset 0 is the empty name that entry 0 uses.
        std::string names(1, '\0');
        std::vector<std::array<uint64_t, 4>> headers;  // name, type, offset, size
        headers.push_back({0, 0, 0, 0});
        for (const auto& [name, data] : sections) {
            // Both sizes are taken before the name and the data are added, so they are the
            // positions where these will start.
            headers.push_back({names.size(), 1, bytes.size(), data.size()});
            names += name + '\0';
            bytes += data;
        }
        // Entry 0 is the empty one, so the first given section is at index 1. Only its header
        // changes; its bytes stay.
        if (!headers.empty() && headers.size() > 1) {
            if (firstSectionSize) headers[1][3] = *firstSectionSize;
            headers[1][1] = firstSectionType;
        }
        // The size is filled in below, because the table's own name still has to be added to it.
        headers.push_back({names.size(), 3, bytes.size(), 0});
        names += ".shstrtab";
        names += '\0';
        headers.back()[3] = names.size();
        bytes += names;
        const size_t table = bytes.size();
        for (const auto& header : headers) {
            // Fields that are not written, the link among them, stay zero.
            std::string entry(entrySize, '\0');
            Put(entry, 0, header[0], 4);
            Put(entry, 4, header[1], 4);
            Put(entry, is64 ? 0x18 : 0x10, header[2], word);
            Put(entry, is64 ? 0x20 : 0x14, header[3], word);
            bytes += entry;
        }
        // Set last, because the table's position and the number of entries are known only now. The
        // name table is the last entry, so its index is the count less one.
        Put(bytes, is64 ? 0x28 : 0x20, shoff.value_or(table), word);
        Put(bytes, is64 ? 0x3A : 0x2E, entrySize, 2);
        Put(bytes, is64 ? 0x3C : 0x30, shnum.value_or(headers.size()), 2);
        Put(bytes, is64 ? 0x3E : 0x32, shstrndx.value_or(headers.size() - 1), 2);
        if (cutAt) bytes.resize(cutAt);
        return bytes;
    }
};

// Offset and size stay 0 after a failed search, since FindElfSection writes them only on success.
struct Found {
    bool ok = false;
    uint64_t offset = 0;
    uint64_t size = 0;
    std::string reason;
};

Found Find(const std::string& bytes, std::string_view name = kCertificateSectionName) {
    const ElfByteReader read = [&bytes](uint64_t offset, uint32_t count, void* buffer) {
        // Refuses a range that is not wholly inside the bytes; the offset is compared first so
        // that the subtraction cannot wrap.
        if (offset > bytes.size() || count > bytes.size() - offset) return false;
        std::memcpy(buffer, bytes.data() + offset, count);
        return true;
    };
    Found found;
    std::ostringstream reason;
    found.ok = FindElfSection(read, bytes.size(), name, &found.offset, &found.size, reason);
    found.reason = reason.str();
    return found;
}

TEST(ElfSectionTest, FindsTheSectionInBothClasses) {
    for (bool is64 : {true, false}) {
        ElfFixture elf;
        elf.is64 = is64;
        // The wanted section is not the first, so the search has to pass over ".text" to reach it.
        elf.sections = {{".text", "code"}, {".zvcerts", "abcdef"}, {".zvcertsx", "no"}};
        const std::string bytes = elf.Bytes();
        const Found found = Find(bytes);
        ASSERT_TRUE(found.ok) << found.reason;
        EXPECT_EQ(bytes.substr(found.offset, found.size), "abcdef");
    }
}

TEST(ElfSectionTest, DamagedOrMissingGivesNoSection) {
    // Starts from a sound file with one section and applies the case's change before the bytes are
    // built.
    const auto with = [](auto change) {
        ElfFixture elf;
        elf.sections = {{".zvcerts", "abcdef"}};
        change(elf);
        return elf.Bytes();
    };
    const std::string absent = "File does not contain any certificates\n";
    const std::string outside = "Certificate section lies outside the file\n";
    struct Case {
        const char* what;
        std::string bytes;
        std::string reason;
    };
    // The reason shows which check stops a file. The fixture has 282 bytes, room for 4 entries of
    // 64, so a count of 3 passes with the table offset 2^30 and reading the names entry fails. A
    // count of 0xFFF0 already fails the count check.
    const Case cases[] = {
        {"no such section", with([](ElfFixture& e) {
             e.sections = {{".text", "x"}};
         }),
         absent},
        {"no section table", with([](ElfFixture& e) { e.shoff = 0; }), absent},
        {"table past the end", with([](ElfFixture& e) { e.shoff = 1u << 30; }),
         "Failed to read ELF section names\n"},
        {"count past the end", with([](ElfFixture& e) { e.shnum = 0xFFF0; }),
         "ELF section headers lie past the end of the file\n"},
        {"names index out of range", with([](ElfFixture& e) { e.shstrndx = 40; }),
         "Failed to read ELF section names\n"},
        {"section longer than the file",
         with([](ElfFixture& e) { e.firstSectionSize = uint64_t{1} << 40; }), outside},
        {"section without bytes", with([](ElfFixture& e) { e.firstSectionType = 8; }), outside},
        {"cut inside the header", with([](ElfFixture& e) { e.cutAt = 40; }),
         "Failed to read ELF header in file\n"},
        // The reason is left open here: only that the cut table is refused.
        {"cut inside the section table", with([](ElfFixture&) {}), ""},
    };
    for (const Case& c : cases) {
        std::string bytes = c.bytes;
        // An empty reason marks the cut-table case. Ten bytes less leave the last entry, that of
        // the name table, incomplete.
        if (c.reason.empty()) bytes.resize(bytes.size() - 10);
        const Found found = Find(bytes);
        EXPECT_FALSE(found.ok) << c.what;
        if (!c.reason.empty()) {
            EXPECT_EQ(found.reason, c.reason) << c.what;
        }
        EXPECT_FALSE(found.reason.empty()) << c.what;
    }
}

TEST(ElfSectionTest, ExtendedNumberingReadsTheCountFromTheFirstEntry) {
    ElfFixture elf;
    elf.sections = {{".zvcerts", "abc"}};
    std::string bytes = elf.Bytes();
    // Count 0 and the name index 0xFFFF: the first entry's size and link give both.
    const uint64_t table = bytes.size() - 3 * 64;
    Put(bytes, 0x3C, 0, 2);
    Put(bytes, 0x3E, 0xFFFF, 2);
    // The count 3 covers the empty entry, the section and the name table, and the link 2 is the
    // index of the last of them.
    Put(bytes, table + 0x20, 3, 8);
    Put(bytes, table + 0x28, 2, 4);
    const Found found = Find(bytes);
    ASSERT_TRUE(found.ok) << found.reason;
    EXPECT_EQ(bytes.substr(found.offset, found.size), "abc");
}

TEST_F(PeCertificatesTest, EntriesOfTheSectionAreReadLikeThePeTable) {
    ElfFixture elf;
    // The entries lie back to back: the first takes 8 + 9 = 17 bytes, and the document's entry
    // starts right after it.
    elf.sections = {{".zvcerts", ElfEntry(2, "signature") + ElfEntry(5, R"({"session":"s1"})")}};
    CertificateReaderResult result;
    ASSERT_TRUE(ReadProgramCertificates(result, Write(elf.Bytes()).c_str())) << result.reason.str();
    ASSERT_EQ(result.entries.size(), 2u);
    EXPECT_EQ(result.entries[0].type, 2);
    EXPECT_EQ(result.entries[1].type, 5);
    EXPECT_EQ(GetSignerInfo((dir_ / "setup.exe").c_str()), R"({"session":"s1"})");
}

TEST_F(PeCertificatesTest, AnElfFileWithoutTheSectionLogsWhatAPeFileWithoutTableLogs) {
    ElfFixture elf;
    elf.sections = {{".text", "code"}};
    EXPECT_EQ(GetSignerInfo(Write(elf.Bytes()).c_str()), "");
    ElfFixture empty;
    // This section exists but holds no entries, and it must give the same reason as a file without
    // the section.
    empty.sections = {{".zvcerts", ""}};
    EXPECT_EQ(GetSignerInfo(Write(empty.Bytes()).c_str()), "");
    const std::string line =
        "Failed to extract certificate information. reason=File does not contain any "
        "certificates\n";
    // One line for each of the two files, with the same wording.
    EXPECT_EQ(log_.Messages(1), (std::vector<std::string>{line, line}));
}

TEST_F(PeCertificatesTest, AnEntryLongerThanTheSectionIsRefused) {
    std::string entry = ElfEntry(5, "{}");
    // The entry really has 10 bytes; its length now claims 400, far past the end of the section.
    Put(entry, 0, 400, 4);
    ElfFixture elf;
    elf.sections = {{".zvcerts", entry}};
    CertificateReaderResult result;
    // The bad entry is the first, so nothing was read before it and the whole read fails.
    EXPECT_FALSE(ReadProgramCertificates(result, Write(elf.Bytes()).c_str()));
    EXPECT_NE(result.reason.str().find("Certificate data is present, but invalid."),
              std::string::npos);
}

// The packaging step on a real program: the program still runs, and its document is read.
TEST_F(PeCertificatesTest, ThePackagingStepStoresTheDocumentInARealProgram) {
    // The document goes into a copy, as the program under test is running. The spaces in the name
    // check that the packaging step keeps the path in one piece.
    const auto copy = dir_ / "Kelvorn China Setup.exe";
    // An empty string is taken as success, so a failure shows its text in the test output.
    ASSERT_EQ(zvtest::EmbedDocument("/proc/self/exe", copy, R"({"session":"packaged"})"), "");
    EXPECT_EQ(GetSignerInfo(copy.c_str()), R"({"session":"packaged"})");
    const EmbeddedDocument document = ParseEmbeddedDocumentText(GetSignerInfo(copy.c_str()));
    EXPECT_EQ(GetMemberText(document, "session"), "packaged");
}

}  // namespace
}  // namespace Bootstrapper
