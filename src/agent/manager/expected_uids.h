#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/string/compare.h"

namespace Agent {

// Which games the agent listed and which of them have sent their first record, so that the
// listeners hear once that every listed game was reported. Worker thread only.
class ExpectedUids {
  public:
    // The first list only; "halvane" and "client" are never expected.
    void Expect(const std::vector<std::string>& uids);
    // Answers true when the listeners are to be told now.
    bool MarkReported(const std::string& uid);
    // True once: the first time after Expect that every expected uid was reported.
    bool NotifyIfAllReported();

  private:
    bool expecting_ = false;
    bool allReported_ = false;
    struct NoCaseLess {
        bool operator()(const std::string& a, const std::string& b) const {
            return Zelvarn::String::CompareNoCase(a.c_str(), b.c_str()) < 0;
        }
    };
    std::map<std::string, bool, NoCaseLess> uids_;
};

}  // namespace Agent
