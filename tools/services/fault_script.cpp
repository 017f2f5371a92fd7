/*
 * Turns fault rules written as text into a list and works out from it what is to happen to one
 * request. AddRules strips comments and line ends and hands each remaining line to AddRule, which
 * checks it against the table of actions and appends it to rules_. PlanFor then goes through that
 * list in order and merges the matching rules into one plan. Nothing here counts requests or
 * carries out a fault: the caller passes the request number and acts on the plan.
 */
#include "fault_script.h"

#include <charconv>

namespace services {
namespace {

// The words are views into the line, so the text must outlive them. Runs of blanks and tabs
// separate once, and the length check drops the empty word that trailing blanks would give.
std::vector<std::string_view> SplitWords(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// The whole text must be a decimal number: a sign, a blank, an overflow or a rest as in "10x"
// gives false. *value may have been written even then ("10x" leaves 10), so callers must go by the
// result.
bool ParseNumber(std::string_view text, uint64_t* value) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return ec == std::errc() && end == text.data() + text.size();
}

// Relies on the rule's defaults of 1 and UINT64_MAX: "*" keeps both and "2-" keeps the upper one.
// "5" becomes 5..5. "0", "3-2" and "-5" fail, the last because nothing stands before the dash.
bool ParseWhich(std::string_view text, FaultRule* rule) {
    if (text == "*") return true;
    size_t dash = text.find('-');
    if (dash == std::string_view::npos) {
        if (!ParseNumber(text, &rule->first)) return false;
        rule->last = rule->first;
    } else {
        if (!ParseNumber(text.substr(0, dash), &rule->first)) return false;
        std::string_view tail = text.substr(dash + 1);
        if (!tail.empty() && !ParseNumber(tail, &rule->last)) return false;
    }
    return rule->first >= 1 && rule->first <= rule->last;
}

// The argument counts cover the words after the action's name, not the path or the request
// numbers.
struct ActionName {
    std::string_view name;
    FaultAction action;
    size_t minArguments;
    size_t maxArguments;
};

// AddRule reads words[3] and words[4] on the strength of these counts, so they must agree with its
// switch. A new action needs an entry here and a case in both switches.
constexpr ActionName kActions[] = {
    {"delay", FaultAction::kDelay, 1, 1},
    {"status", FaultAction::kStatus, 1, 1},
    {"redirect", FaultAction::kRedirect, 1, 1},
    {"close-after", FaultAction::kCloseAfter, 1, 1},
    {"reset-after", FaultAction::kResetAfter, 1, 1},
    {"stall-after", FaultAction::kStallAfter, 2, 2},
    {"ignore-range", FaultAction::kIgnoreRange, 0, 0},
    {"chunked", FaultAction::kChunked, 0, 0},
    {"refuse", FaultAction::kRefuse, 0, 1},
    {"die-after", FaultAction::kDieAfter, 1, 1},
};

// The comparison is exact: no prefixes, and a "*" inside a longer pattern is an ordinary
// character.
bool PathMatches(const std::string& pattern, std::string_view path) {
    return pattern == "*" || pattern == path;
}

}  // namespace

// The rule is built in a local and stored only after every check, so a refused line leaves rules_
// as it was.
bool FaultScript::AddRule(std::string_view line, std::string* error) {
    std::vector<std::string_view> words = SplitWords(line);
    if (words.size() < 3) {
        *error = "a rule needs PATH WHICH ACTION";
        return false;
    }
    FaultRule rule;
    rule.path = std::string(words[0]);
    if (rule.path != "*" && rule.path.front() != '/') {
        *error = "the path must start with '/' or be \"*\"";
        return false;
    }
    if (!ParseWhich(words[1], &rule)) {
        *error = "WHICH must be *, N, N-M or N- with N >= 1";
        return false;
    }
    const ActionName* found = nullptr;
    for (const ActionName& a : kActions) {
        if (a.name == words[2]) found = &a;
    }
    if (!found) {
        *error = "unknown action \"" + std::string(words[2]) + "\"";
        return false;
    }
    // Cannot wrap below zero, since fewer than three words were turned away above.
    size_t arguments = words.size() - 3;
    if (arguments < found->minArguments || arguments > found->maxArguments) {
        *error = "wrong number of arguments for \"" + std::string(found->name) + "\"";
        return false;
    }
    rule.action = found->action;
    uint64_t n = 0;
    bool ok = true;
    switch (rule.action) {
        case FaultAction::kDelay:
            ok = ParseNumber(words[3], &rule.milliseconds);
            break;
        case FaultAction::kStatus:
            // A number outside 100 to 999 is still copied into the rule, but ok is then false and
            // the rule is dropped.
            ok = ParseNumber(words[3], &n) && n >= 100 && n <= 999;
            rule.status = static_cast<int>(n);
            break;
        case FaultAction::kRedirect:
            rule.location = std::string(words[3]);
            break;
        case FaultAction::kCloseAfter:
        case FaultAction::kResetAfter:
        case FaultAction::kDieAfter:
            ok = ParseNumber(words[3], &rule.bytes);
            break;
        case FaultAction::kStallAfter:
            ok = ParseNumber(words[3], &rule.bytes) && ParseNumber(words[4], &rule.milliseconds);
            break;
        case FaultAction::kRefuse:
            // Without an argument the time stays 0, which means for good; the order of the test
            // also keeps words[3] from being read when it is not there.
            ok = arguments == 0 || ParseNumber(words[3], &rule.milliseconds);
            break;
        case FaultAction::kIgnoreRange:
        case FaultAction::kChunked:
            break;
    }
    if (!ok) {
        *error = "bad argument for \"" + std::string(found->name) + "\"";
        return false;
    }
    rules_.push_back(std::move(rule));
    return true;
}

// Rules from the lines before a bad one stay in the script; only the bad line and what follows are
// left out.
bool FaultScript::AddRules(std::string_view text, std::string* error) {
    size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        size_t end = text.find('\n');
        // On a last line without a newline, end is npos and substr takes all the rest.
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // A '#' cuts the line wherever it stands, so a redirect to "/a#b" keeps only "/a" here,
        // while AddRule called directly keeps it whole.
        if (size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        // SplitWords does not treat a carriage return as a blank; left in place it would stick to
        // the last word and make "500\r" no number.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Lines with nothing left are skipped after being counted, so the number in a message
        // matches the text as written.
        if (SplitWords(line).empty()) continue;
        if (!AddRule(line, error)) {
            *error = "line " + std::to_string(lineNumber) + ": " + *error;
            return false;
        }
    }
    return true;
}

// Different kinds of fault add up: "delay 50" and "status 500" on the same path give a plan with
// both. If no rule matches, the plan keeps its defaults and asks for no fault.
FaultPlan FaultScript::PlanFor(std::string_view path, uint64_t number) const {
    FaultPlan plan;
    for (const FaultRule& rule : rules_) {
        if (!PathMatches(rule.path, path) || number < rule.first || number > rule.last) continue;
        switch (rule.action) {
            case FaultAction::kDelay:
                plan.delayMs = rule.milliseconds;
                break;
            case FaultAction::kStatus:
                plan.status = rule.status;
                break;
            case FaultAction::kRedirect:
                plan.redirect = rule.location;
                break;
            case FaultAction::kCloseAfter:
                // Closing and resetting share cutAt, so setting one clears the other; at most one
                // of the two flags is true.
                plan.closeAfter = true;
                plan.resetAfter = false;
                plan.cutAt = rule.bytes;
                break;
            case FaultAction::kResetAfter:
                plan.resetAfter = true;
                plan.closeAfter = false;
                plan.cutAt = rule.bytes;
                break;
            case FaultAction::kStallAfter:
                // The stall has its own offset and can therefore go with a cut: stalling at 10 and
                // closing at 20 are both kept.
                plan.stall = true;
                plan.stallAt = rule.bytes;
                plan.stallMs = rule.milliseconds;
                break;
            case FaultAction::kIgnoreRange:
                plan.ignoreRange = true;
                break;
            case FaultAction::kChunked:
                plan.chunked = true;
                break;
            case FaultAction::kRefuse:
                plan.refuse = true;
                plan.refuseMs = rule.milliseconds;
                break;
            case FaultAction::kDieAfter:
                plan.dieAfter = true;
                plan.dieAt = rule.bytes;
                break;
        }
    }
    return plan;
}

}  // namespace services
