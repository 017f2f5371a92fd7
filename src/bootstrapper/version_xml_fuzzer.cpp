// The patch service's reply: any bytes give entries or none, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bootstrapper/version_record.h"
#include "bootstrapper/version_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Bootstrapper::FourCC;
    // The same three records that Versioner asks for, so that input can reach the matching code;
    // static, so they are built once for all runs.
    static const std::vector<Bootstrapper::VersionRecord> requests = {
        {FourCC("Agnt"), FourCC(std::string_view("cdn\0", 4)), {}, "1"},
        {FourCC("Agnt"), FourCC("Win"), {}, "1"},
        {FourCC("KVSR"), FourCC("Win"), {}, "1"},
    };
    Bootstrapper::VersionReplyMap replies;
    Bootstrapper::ParseVersionXml(std::string_view(reinterpret_cast<const char*>(data), size),
                                  requests, &replies);
    // Splits as Versioner does after a query, and does so even when the parse failed, since
    // entries found before the error remain.
    for (auto& [record, reply] : replies) reply.list = Bootstrapper::SplitVersionValue(reply.value);
    return 0;
}
