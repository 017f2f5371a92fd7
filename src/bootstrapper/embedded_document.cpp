/*
 * Takes a JSON document out of an executable's certificate entries and answers questions about it.
 * The text goes from the certificate reader to the JSON reader and then to the expiry check. A
 * failed read or parse gives an empty result, so callers need no separate error path. An expired
 * document keeps its parsed object but not its text, which is why the accessors test the flag
 * first.
 */
#include "bootstrapper/embedded_document.h"

#include <cstring>
#include <exception>

#include "bootstrapper/base64.h"
#include "bootstrapper/program_certificates.h"
#include "core/system/get_module_path.h"
#include "json/getters.h"
#include "json/reader.h"
#include "log/record.h"
#include "platform/clock/clock.h"

namespace Bootstrapper {

namespace {

// Whole unsigned decimal: digits only, at least one, no overflow.
bool ParseUnsigned64(const std::string& text, uint64_t* value) {
    if (text.empty()) return false;
    uint64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, so the product cannot wrap. After 1844674407370955161 a last
        // digit of 5 still fits and gives the largest 64-bit value, while 6 is refused.
        if (result > (UINT64_MAX - digit) / 10) return false;
        result = result * 10 + digit;
    }
    *value = result;
    return true;
}

uint64_t NowMilliseconds() {
    // File time counts units of 100 nanoseconds, 10,000 to a millisecond. A clock set before 1970
    // gives 0 instead of wrapping to a huge value.
    const uint64_t fileTime = platform::CurrentClockSources().getSystemTimeAsFileTime();
    if (fileTime < platform::kUnixEpochFileTime) return 0;
    return (fileTime - platform::kUnixEpochFileTime) / 10'000;
}

}  // namespace

std::string GetSignerInfo(const char* path) {
    CertificateReaderResult result;
    if (!ReadProgramCertificates(result, path)) {
        HLVN_LOG(hlvn::log::GetMainSource(), 1)
            << "Failed to extract certificate information. reason=" << result.reason.str();
        return {};
    }
    for (const CertificateEntry& entry : result.entries) {
        if (entry.type != kDocumentCertificateType) continue;
        const char* data = reinterpret_cast<const char*>(entry.data.data());
        // The text ends at the first zero byte, or fills the whole entry when there is none, so
        // the search must stay within the entry's size.
        const void* nul = std::memchr(data, 0, entry.data.size());
        const size_t length =
            nul ? static_cast<size_t>(static_cast<const char*>(nul) - data) : entry.data.size();
        // The first entry of the type decides, even when its text is empty.
        return std::string(data, length);
    }
    return {};
}

std::string GetSignerInfo() {
    char path[260];
    if (!Zelvarn::System::GetModulePath(path, sizeof path)) return {};
    return GetSignerInfo(path);
}

bool IsDocumentExpired(const json::Object& object) {
    std::string text;
    uint64_t expiresAt = 0;
    if (!json::GetJsonString(object, "expires_at", text) || !ParseUnsigned64(text, &expiresAt))
        return false;
    // Compared as whole milliseconds, which is the same as comparing the microsecond clock
    // with the expiry, and no calendar conversion can overflow.
    return NowMilliseconds() >= expiresAt;
}

EmbeddedDocument ParseEmbeddedDocumentText(std::string text) {
    EmbeddedDocument document;
    if (text.empty()) return document;
    try {
        json::Reader::Read(text, document.object);
    } catch (const std::exception&) {
        // Replaced by an empty object, so that nothing from a broken-off read can be seen.
        document.object = json::Object();
        return document;
    }
    // Expiry is judged once, at parsing. The accessors below look only at the flag, so a document
    // held past its time keeps giving its values.
    if (IsDocumentExpired(document.object))
        document.expired = true;
    else
        document.text = std::move(text);
    return document;
}

EmbeddedDocument ParseEmbeddedDocument() {
    return ParseEmbeddedDocumentText(GetSignerInfo());
}

std::string GetMemberText(const EmbeddedDocument& document, std::string_view key) {
    if (document.expired) return {};
    std::string value;
    // The return value is not needed: a missing member or one that is not a string leaves the
    // value empty.
    json::GetJsonString(document.object, key, value);
    return value;
}

std::string Base64OfString(const EmbeddedDocument& document) {
    if (document.expired || document.text.empty()) return {};
    return Base64Encode(document.text);
}

}  // namespace Bootstrapper
