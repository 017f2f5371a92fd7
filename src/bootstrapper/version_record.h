#pragma once

#include <map>
#include <string>
#include <vector>

#include "bootstrapper/four_cc.h"

namespace Bootstrapper {

// One product and component of a version query. In a request the second text is the version
// sent; in a reply the value and its list are kept beside the record.
struct VersionRecord {
    FourCC program;
    FourCC component;
    std::string first;
    std::string second;
};

// By program code, then component code, each as its big-endian value; the texts take no part.
struct VersionRecordLess {
    bool operator()(const VersionRecord& a, const VersionRecord& b) const;
};

struct VersionReply {
    std::string value;              // the record's text
    std::vector<std::string> list;  // the text split at ';'
};

using VersionReplyMap = std::map<VersionRecord, VersionReply, VersionRecordLess>;

// The request document, one line: the "CLNT" version element with one record per request.
std::string BuildVersionQueryXml(const std::vector<VersionRecord>& records);

// Splits at ';': leading blanks of each element are dropped, trailing ones kept, and empty
// elements stay.
std::vector<std::string> SplitVersionValue(const std::string& value);

}  // namespace Bootstrapper
