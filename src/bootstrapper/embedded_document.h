#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/elements.h"

// The small JSON document a setup executable can carry in its certificate table (the data of
// the first entry of type 5). It gives the run a session and travels on, base64-encoded, to
// respawned copies and the launcher, until its "expires_at" has passed.
namespace Bootstrapper {

inline constexpr uint16_t kDocumentCertificateType = 5;

struct EmbeddedDocument {
    bool expired = false;
    std::string text;  // empty when there is none or it expired
    json::Object object;
};

// The document text of the running executable, or empty (failures logged at level D).
std::string GetSignerInfo();
// The document text of the file at path, or empty.
std::string GetSignerInfo(const char* path);

// The running executable's document.
EmbeddedDocument ParseEmbeddedDocument();
// The document of the given text, as ParseEmbeddedDocument reads it.
EmbeddedDocument ParseEmbeddedDocumentText(std::string text);

// True when "expires_at" is a string holding an unsigned 64-bit decimal count of milliseconds
// since 1970 that the current time has reached. Anything else never expires.
bool IsDocumentExpired(const json::Object& object);

// The member's value when it is a string and the document has not expired; else empty.
std::string GetMemberText(const EmbeddedDocument& document, std::string_view key);
// The base64 of the document text; empty when expired or empty.
std::string Base64OfString(const EmbeddedDocument& document);

}  // namespace Bootstrapper
