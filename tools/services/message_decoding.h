#pragma once

#include <string>
#include <string_view>

// The analytics messages as the collector reads them, with the generated classes.
namespace services {

// The body as the message named by type ("HLVN.BI.BootstrapperError"), in protobuf text form
// on one line. False for a type the collector does not know or a body that does not parse.
bool DecodeAnalyticsMessage(std::string_view type, std::string_view body, std::string* text);

}  // namespace services
