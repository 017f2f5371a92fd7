#pragma once

// The stand-in agent's request log, one JSON object per line. Header only.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "json/getters.h"
#include "json/reader.h"

namespace zvtest {

inline std::vector<json::Object> ReadAgentLog(const std::filesystem::path& path) {
    std::vector<json::Object> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        json::Object object;
        json::Reader::Read(line, object);
        lines.push_back(std::move(object));
    }
    return lines;
}

// The text member, or empty.
inline std::string LogText(const json::Object& object, const char* name) {
    std::string value;
    json::GetJsonString(object, name, value);
    return value;
}

}  // namespace zvtest
