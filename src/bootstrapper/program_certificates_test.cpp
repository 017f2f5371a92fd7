/*
 * Tests the ELF section lookup on byte strings in memory, and the certificate reading on files in
 * a temporary folder. ElfFixture lays out a small ELF file whose header fields can be overridden
 * one at a time, so that a case damages just one thing. Find runs the lookup over such bytes,
 * while the ProgramCertificatesTest cases write them to disk and go through the public readers,
 * checking entries, reasons and log lines. The last test leaves the fixture aside and uses a real
 * program.
 */
#include "bootstrapper/program_certificates.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <sstream>

#include "bootstrapper/elf_section.h"
#include "bootstrapper/embedded_document.h"
#include "support/log_capture_support.h"
#include "support/program_document_support.h"
#include "support/temp_dir.h"

namespace Bootstrapper {
namespace {

// Writes the value with its low byte first and grows the text with zero bytes if it is too short:
// 0x0200 in two bytes becomes 00 02.
void Put(std::string& bytes, size_t at, uint64_t value, int width) {
    if (bytes.size() < at + width) bytes.resize(at + width);
    for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// One certificate entry. The length field counts its own 8-byte header, so the data "{}" gives 10.
std::string Entry(uint16_t type, const std::string& data) {
    std::string entry(8, '\0');
    Put(entry, 0, data.size() + 8, 4);
    Put(entry, 4, 0x0200, 2);
    Put(entry, 6, type, 2);
    return entry + data;
}

// An ELF file: header, the sections' bytes, the name table, then the section headers
// (index 0 empty, the given sections, the name table last).
struct ElfFixture {
    // The optional fields replace what Bytes would compute. Left unset, they give a well-formed
    // file.
    bool is64 = true;
    std::vector<std::pair<std::string, std::string>> sections;
    std::optional<uint64_t> shoff;
    std::optional<uint16_t> shnum;
    std::optional<uint16_t> shstrndx;
    std::optional<uint64_t> firstSectionSize;  // overrides the size of section 1
    uint32_t firstSectionType = 1;
    // Length to cut the finished file to; 0 leaves it whole.
    size_t cutAt = 0;

    // Builds the file front to back, since each offset is the length reached so far. The header is
    // reserved first and its table fields are filled in at the end, once the table's position is
    // known.
    std::string Bytes() const {
        const size_t headerSize = is64 ? 64 : 52;
        const size_t entrySize = is64 ? 64 : 40;
        const int word = is64 ? 8 : 4;
        std::string bytes(headerSize, '\0');
        // The literal is split because a hex escape takes every hex digit that follows, and the
        // "E" of "ELF" is one.
        std::memcpy(bytes.data(), "\x7F" "ELF", 4);
        bytes[4] = is64 ? 2 : 1;
        bytes[5] = 1;
        bytes[6] = 1;
        // The leading zero byte makes name offset 0 the empty name, which the empty header at
        // index 0 refers to.
        std::string names(1, '\0');
        std::vector<std::array<uint64_t, 4>> headers;  // name, type, offset, size
        headers.push_back({0, 0, 0, 0});
        for (const auto& [name, data] : sections) {
            // Both offsets are taken before the appends below. With ".zvcerts" first, its name is
            // at 1 and the next name at 1 + 8 + 1 = 10.
            headers.push_back({names.size(), 1, bytes.size(), data.size()});
            names += name + '\0';
            bytes += data;
        }
        if (!headers.empty() && headers.size() > 1) {
            if (firstSectionSize) headers[1][3] = *firstSectionSize;
            headers[1][1] = firstSectionType;
        }
        // The name table holds its own name too, so its size stays 0 here and is set after that
        // name has been added.
        headers.push_back({names.size(), 3, bytes.size(), 0});
        names += ".shstrtab";
        names += '\0';
        headers.back()[3] = names.size();
        bytes += names;
        const size_t table = bytes.size();
        for (const auto& header : headers) {
            std::string entry(entrySize, '\0');
            Put(entry, 0, header[0], 4);
            Put(entry, 4, header[1], 4);
            Put(entry, is64 ? 0x18 : 0x10, header[2], word);
            Put(entry, is64 ? 0x20 : 0x14, header[3], word);
            bytes += entry;
        }
        // The defaults describe the whole file. Cutting comes last, so a cut file still claims the
        // full table.
        Put(bytes, is64 ? 0x28 : 0x20, shoff.value_or(table), word);
        Put(bytes, is64 ? 0x3A : 0x2E, entrySize, 2);
        Put(bytes, is64 ? 0x3C : 0x30, shnum.value_or(headers.size()), 2);
        Put(bytes, is64 ? 0x3E : 0x32, shstrndx.value_or(headers.size() - 1), 2);
        if (cutAt) bytes.resize(cutAt);
        return bytes;
    }
};

struct Found {
    bool ok = false;
    uint64_t offset = 0;
    uint64_t size = 0;
    std::string reason;
};

// Serves the lookup from memory and gathers its outputs and reason text in one value.
Found Find(const std::string& bytes, std::string_view name = kCertificateSectionName) {
    const ElfByteReader read = [&bytes](uint64_t offset, uint32_t count, void* buffer) {
        // The offset is checked first, so the subtraction cannot wrap and a huge offset is refused
        // without a copy.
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
        // The wanted section stands between two others, and ".zvcertsx" would expose a comparison
        // that stops at the shorter name.
        elf.sections = {{".text", "code"}, {".zvcerts", "abcdef"}, {".zvcertsx", "no"}};
        const std::string bytes = elf.Bytes();
        const Found found = Find(bytes);
        ASSERT_TRUE(found.ok) << found.reason;
        EXPECT_EQ(bytes.substr(found.offset, found.size), "abcdef");
    }
}

TEST(ElfSectionTest, DamagedOrMissingGivesNoSection) {
    // Applies one change to an otherwise good file with a single section.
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
    // The unchanged file has three headers: the empty one, ".zvcerts" and the name table. Names
    // index 40 and count 0xFFF0 are therefore far out of range, and the expected text shows which
    // check refused the file.
    const Case cases[] = {
        {"no such section", with([](ElfFixture& e) { e.sections = {{".text", "x"}}; }), absent},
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
        // An empty expected reason marks the case to cut here. The section table ends the file, so
        // losing 10 bytes damages its last 64-byte header.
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
    // 3 is the number of headers, and 2 is the index of the last one, the name table.
    Put(bytes, table + 0x20, 3, 8);
    Put(bytes, table + 0x28, 2, 4);
    const Found found = Find(bytes);
    ASSERT_TRUE(found.ok) << found.reason;
    EXPECT_EQ(bytes.substr(found.offset, found.size), "abc");
}

class ProgramCertificatesTest : public ::testing::Test {
  protected:
    // The file name is fixed, so a second call in one test replaces the first file.
    std::string Write(const std::string& bytes) {
        const std::string path = (dir_ / "setup.exe").string();
        zvtest::WriteFile(path, bytes);
        return path;
    }

    zvtest::TempDir dir_;
    zvtest::ScopedLogCapture log_;
};

TEST_F(ProgramCertificatesTest, EntriesOfTheSectionAreReadLikeThePeTable) {
    ElfFixture elf;
    // The entries stand back to back without padding: the first takes 8 + 9 = 17 bytes, so the
    // second starts at 17.
    elf.sections = {{".zvcerts", Entry(2, "signature") + Entry(5, R"({"session":"s1"})")}};
    CertificateReaderResult result;
    ASSERT_TRUE(ReadProgramCertificates(result, Write(elf.Bytes()).c_str())) << result.reason.str();
    ASSERT_EQ(result.entries.size(), 2u);
    EXPECT_EQ(result.entries[0].type, 2);
    EXPECT_EQ(result.entries[1].type, 5);
    // The signer text comes from the entry of type 5, although one of type 2 stands before it.
    EXPECT_EQ(GetSignerInfo((dir_ / "setup.exe").c_str()), R"({"session":"s1"})");
}

TEST_F(ProgramCertificatesTest, AnElfFileWithoutTheSectionLogsWhatAPeFileWithoutTableLogs) {
    ElfFixture elf;
    elf.sections = {{".text", "code"}};
    EXPECT_EQ(GetSignerInfo(Write(elf.Bytes()).c_str()), "");
    ElfFixture empty;
    empty.sections = {{".zvcerts", ""}};
    EXPECT_EQ(GetSignerInfo(Write(empty.Bytes()).c_str()), "");
    const std::string line =
        "Failed to extract certificate information. reason=File does not contain any "
        "certificates\n";
    // A missing section and an empty one must be indistinguishable in the log, with one line for
    // each call.
    EXPECT_EQ(log_.Messages(1), (std::vector<std::string>{line, line}));
}

TEST_F(ProgramCertificatesTest, AnEntryLongerThanTheSectionIsRefused) {
    std::string entry = Entry(5, "{}");
    // The entry is 10 bytes long but now claims 400, more than the section holds.
    Put(entry, 0, 400, 4);
    ElfFixture elf;
    elf.sections = {{".zvcerts", entry}};
    CertificateReaderResult result;
    EXPECT_FALSE(ReadProgramCertificates(result, Write(elf.Bytes()).c_str()));
    EXPECT_NE(result.reason.str().find("Certificate data is present, but invalid."),
              std::string::npos);
}

// The packaging step on a real program: the program still runs, and its document is read.
TEST_F(ProgramCertificatesTest, ThePackagingStepStoresTheDocumentInARealProgram) {
    const auto copy = dir_ / "Kelvorn China Setup.exe";
    // The source is the running test program itself, so the step is tried on a linked ELF file
    // instead of the small fixture.
    ASSERT_EQ(zvtest::EmbedDocument("/proc/self/exe", copy, R"({"session":"packaged"})"), "");
    EXPECT_EQ(GetSignerInfo(copy.c_str()), R"({"session":"packaged"})");
    const EmbeddedDocument document = ParseEmbeddedDocumentText(GetSignerInfo(copy.c_str()));
    EXPECT_EQ(GetMemberText(document, "session"), "packaged");
}

}  // namespace
}  // namespace Bootstrapper
