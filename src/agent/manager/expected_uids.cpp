/*
 * Keeps a reported flag for each uid and answers true a single time, once the list has arrived and
 * no flag is still false.
 */
#include "agent/manager/expected_uids.h"

#include <algorithm>

#include "agent/connection/reply_helpers.h"

namespace Agent {

void ExpectedUids::Expect(const std::vector<std::string>& uids) {
    if (expecting_) return;
    expecting_ = true;
    // emplace leaves an entry that MarkReported made earlier, so a report that came before the
    // list still counts.
    for (const std::string& uid : uids)
        if (!IsUnreportedUid(uid)) uids_.emplace(uid, false);
}

bool ExpectedUids::MarkReported(const std::string& uid) {
    if (IsUnreportedUid(uid) || allReported_) return false;
    uids_[uid] = true;
    return expecting_ && NotifyIfAllReported();
}

bool ExpectedUids::NotifyIfAllReported() {
    if (!expecting_ || allReported_) return false;
    allReported_ =
        std::all_of(uids_.begin(), uids_.end(), [](const auto& entry) { return entry.second; });
    return allReported_;
}

}  // namespace Agent
