#pragma once

#include <string_view>
#include <vector>

#include "bootstrapper/version_record.h"

namespace Bootstrapper {

// Reads the patch service's reply: each "record" element whose "program" and then
// "component" attributes name a request record not yet answered gets that record's entry in
// the map, with the element's text as its value. Answers whether the text parsed as XML;
// entries found before a parse error stay.
bool ParseVersionXml(std::string_view body, const std::vector<VersionRecord>& requests,
                     VersionReplyMap* replies);

}  // namespace Bootstrapper
