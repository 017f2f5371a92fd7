/*
 * Turns a serialized analytics body into readable text by looking its type name up in a table,
 * creating an empty message of the matching generated class and parsing the bytes into it.
 */
#include "message_decoding.h"

#include <functional>
#include <memory>

#include "protocol/bootstrappererror.pb.h"
#include "protocol/bootstrappersession.pb.h"
#include "protocol/installreport.pb.h"
#include "protocol/selfPatch.pb.h"
#include "protocol/session_generate.pb.h"

namespace services {
namespace {

// Gives the message classes one common creator signature, so that plain function pointers fit in a
// constexpr table.
template <typename T>
std::unique_ptr<google::protobuf::Message> Make() {
    return std::make_unique<T>();
}

struct Kind {
    const char* type;
    std::unique_ptr<google::protobuf::Message> (*make)();
};

// A new message type needs a row here and its generated header above.
constexpr Kind kKinds[] = {
    {"HLVN.BI.BootstrapperError", &Make<HLVN::BI::BootstrapperError>},
    {"HLVN.BI.BootstrapperInstallReport", &Make<HLVN::BI::BootstrapperInstallReport>},
    {"HLVN.BI.BootstrapperSelfPatch", &Make<HLVN::BI::BootstrapperSelfPatch>},
    {"HLVN.BI.BootstrapperSession", &Make<HLVN::BI::BootstrapperSession>},
    {"HLVN.BI.SessionGenerate", &Make<HLVN::BI::SessionGenerate>},
};

}  // namespace

bool DecodeAnalyticsMessage(std::string_view type, std::string_view body, std::string* text) {
    for (const Kind& kind : kKinds) {
        if (type != kind.type) continue;
        std::unique_ptr<google::protobuf::Message> message = kind.make();
        // On failure the caller's text is left as it was.
        if (!message->ParseFromArray(body.data(), static_cast<int>(body.size()))) return false;
        *text = message->ShortDebugString();
        return true;
    }
    return false;
}

}  // namespace services
