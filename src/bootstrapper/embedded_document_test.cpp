#include "bootstrapper/embedded_document.h"

#include <gtest/gtest.h>

#include <cstring>

#include "bootstrapper/base64.h"
#include "bootstrapper/pe_certificates.h"
#include "platform/clock/clock.h"
#include "support/clock_fake.h"
#include "support/log_capture_support.h"
#include "support/temp_dir.h"

namespace Bootstrapper {
namespace {

constexpr int kDebug = 1;

struct Entry {
    uint32_t length;  // dwLength as written
    uint16_t type;
    std::string data;
};

void PutU32(std::string& bytes, size_t at, uint32_t value) {
    if (bytes.size() < at + 4) bytes.resize(at + 4);
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// A PE32 file: DOS header, NT headers at 64, the certificate table at 512.
struct PeFixture {
    std::vector<Entry> entries;
    uint32_t signature = 0x4550;
    uint32_t ntOffset = 64;  // as the DOS header gives it; the headers always lie at 64
    uint32_t tableOffset = 512;
    std::optional<uint32_t> tableSize;  // the entries' lengths when unset
    size_t cutAt = 0;                   // file cut to this size when set

    std::string Bytes() const {
        std::string bytes(512, '\0');
        bytes[0] = 'M';
        bytes[1] = 'Z';
        PutU32(bytes, 60, ntOffset);
        PutU32(bytes, 64, signature);
        std::string table;
        for (const Entry& entry : entries) {
            std::string header(8, '\0');
            PutU32(header, 0, entry.length);
            header[4] = 0x00;
            header[5] = 0x02;
            header[6] = static_cast<char>(entry.type);
            header[7] = static_cast<char>(entry.type >> 8);
            table += header + entry.data;
        }
        PutU32(bytes, 64 + 152, tableOffset);
        PutU32(bytes, 64 + 156, tableSize.value_or(static_cast<uint32_t>(table.size())));
        bytes.resize(tableOffset, '\0');
        bytes += table;
        if (cutAt) bytes.resize(cutAt);
        return bytes;
    }
};

Entry Data(uint16_t type, const std::string& data) {
    return {static_cast<uint32_t>(data.size() + 8), type, data};
}

class PeCertificatesTest : public ::testing::Test {
  protected:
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
    pe.entries = {Data(2, std::string(13, 'S')), Data(5, R"({"session":"abc"})"),
                  Data(5, R"({"session":"second"})")};
    CertificateReaderResult result;
    ASSERT_TRUE(ReadPeCertificates(result, Write(pe.Bytes()).c_str()));
    ASSERT_EQ(result.entries.size(), 3u);
    EXPECT_EQ(result.entries[0].type, 2);
    EXPECT_EQ(result.entries[0].offset, 512u + 8);
    EXPECT_EQ(result.entries[0].length, 13u);
    EXPECT_EQ(result.entries[1].offset, 512u + 21 + 8);
    EXPECT_EQ(std::string(result.entries[1].data.begin(), result.entries[1].data.end()),
              R"({"session":"abc"})");
    EXPECT_EQ(GetSignerInfo(Write(pe.Bytes()).c_str()), R"({"session":"abc"})");
    EXPECT_TRUE(log_.Messages(kDebug).empty());
}

TEST_F(PeCertificatesTest, TextEndsAtTheFirstZeroByte) {
    PeFixture pe;
    pe.entries = {Data(5, std::string("{\"a\":\"b\"}\0junk", 14))};
    EXPECT_EQ(GetSignerInfo(Write(pe.Bytes()).c_str()), "{\"a\":\"b\"}");
}

TEST_F(PeCertificatesTest, SignedWithoutDocumentGivesNothingAndNoLogLine) {
    PeFixture pe;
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
        size_t entries;
        std::string reason;
    } cases[] = {
        {"not MZ", [] { return std::string(600, 'x'); }, 0, "Failed to read DOS header in file\n"},
        {"short", [] { return std::string("MZ"); }, 0, "Failed to read DOS header in file\n"},
        {"signature",
         [] {
             PeFixture pe;
             pe.signature = 0x1234;
             pe.entries = {Data(5, "{}")};
             return pe.Bytes();
         },
         0, "Header signature doesn't match expected value (expected: 0x4550, got: 1234)\n"},
        {"NT headers past the end of the file",
         [] {
             PeFixture pe;
             pe.ntOffset = 100000;
             pe.entries = {Data(5, "{}")};
             return pe.Bytes();
         },
         0, "Failed to seek to NT header section\n"},
        {"no directory",
         [] {
             PeFixture pe;
             pe.tableSize = 0;
             return pe.Bytes();
         },
         0, "File does not contain any certificates\n"},
        {"NT headers cut",
         [] {
             PeFixture pe;
             pe.cutAt = 200;
             return pe.Bytes();
         },
         0, "Failed to read NT header from file\n"},
        {"table past the end of the file",
         [] {
             PeFixture pe;
             pe.tableOffset = 4096;
             pe.cutAt = 1024;
             pe.entries = {Data(5, "{}")};
             return pe.Bytes();
         },
         0, "Failed to seek to certificate data directory in file\n"},
        {"table header cut",
         [] {
             PeFixture pe;
             pe.entries = {Data(5, "{}")};
             pe.cutAt = 516;
             return pe.Bytes();
         },
         0, "Failed to read certificate header from file\n"},
        {"entry past the end of the file",
         [] {
             PeFixture pe;
             pe.entries = {Entry{0x10000, 5, std::string(16, 'x')}};
             pe.tableSize = 0x20000;
             return pe.Bytes();
         },
         0, kInvalid + "offset=512, expected header size=8, parsed header size=65536\n"},
        {"zero length after one entry",
         [] {
             PeFixture pe;
             pe.entries = {Data(2, "sig"), Entry{0, 5, std::string(16, 'x')}};
             return pe.Bytes();
         },
         1, kInvalid + "offset=523, expected header size=8, parsed header size=0\n"},
        {"length shorter than the header",
         [] {
             PeFixture pe;
             pe.entries = {Entry{3, 5, std::string(16, 'x')}};
             return pe.Bytes();
         },
         0, kInvalid + "offset=512, expected header size=8, parsed header size=3\n"},
        {"length past the table",
         [] {
             PeFixture pe;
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
    EXPECT_EQ(
        result.reason.str().rfind("Failed to open file for read. file=" + path + ", error=", 0), 0u)
        << result.reason.str();
}

TEST_F(PeCertificatesTest, TheRunningElfProgramHasNoDocument) {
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
        clock_.systemTime = platform::kUnixEpochFileTime + millisecondsSince1970 * 10'000;
    }
    zvtest::FakeClock clock_;
};

TEST_F(DocumentTest, ExpiryComparedAsWholeMilliseconds) {
    SetNow(1'700'000'000'000);
    struct Case {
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
        EXPECT_EQ(document.text.empty(), c.expired) << c.expiresAt;
        EXPECT_EQ(GetMemberText(document, "session"), c.expired ? "" : "s") << c.expiresAt;
        EXPECT_EQ(Base64OfString(document).empty(), c.expired);
    }
    // Time moves on past the expiry.
    const std::string text = R"({"expires_at":"1700000000500"})";
    EXPECT_FALSE(ParseEmbeddedDocumentText(text).expired);
    SetNow(1'700'000'000'500);
    EXPECT_TRUE(ParseEmbeddedDocumentText(text).expired);
}

TEST_F(DocumentTest, MembersAndEncoding) {
    SetNow(0);
    const std::string text = R"({"session":123,"other":"o","x":{"y":1}})";
    const EmbeddedDocument document = ParseEmbeddedDocumentText(text);
    EXPECT_EQ(document.text, text);
    EXPECT_EQ(GetMemberText(document, "session"), "");
    EXPECT_EQ(GetMemberText(document, "other"), "o");
    EXPECT_EQ(GetMemberText(document, "missing"), "");
    EXPECT_EQ(Base64OfString(document), Base64Encode(text));

    for (const char* bad : {"not json", "[1,2]", "{\"a\":", ""}) {
        const EmbeddedDocument empty = ParseEmbeddedDocumentText(bad);
        EXPECT_FALSE(empty.expired);
        EXPECT_EQ(empty.text, "");
        EXPECT_TRUE(empty.object.Empty());
        EXPECT_EQ(Base64OfString(empty), "");
    }
}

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
    size_t capacity = 3;
    EXPECT_FALSE(Base64Encode(&capacity, buffer, "ab", 2));
    EXPECT_EQ(capacity, 3u);
    EXPECT_EQ(buffer[0], '#');
    capacity = sizeof buffer;
    EXPECT_TRUE(Base64Encode(&capacity, buffer, "abcd", 4));
    EXPECT_EQ(capacity, 8u);
    EXPECT_EQ(std::string(buffer, capacity), "YWJjZA==");
}

}  // namespace
}  // namespace Bootstrapper
