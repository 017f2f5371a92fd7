/*
 * Splits an argument list into words and applies them one by one to a CommandLine.
 * ParseCommandLine cuts each argument at newlines, tidies the pieces and logs each word. It then
 * hands the word to ParseWord, which picks the option and uses TakeValue to separate a value from
 * its name. Words are applied in order, so a repeated option keeps its last value. The first
 * refused word ends the parse with a message, and what earlier words set stays in the result.
 */
#include "command_line.h"

#include <string_view>

namespace agent {

// A const array at namespace scope would be private to this file by default; the extern
// declaration in the header, included above, is what lets other files link to it.
const char kUsage[] =
    "Usage: Agent.exe [--locale=xxXX] [--session=TEXT] [--switcherretail|--switcherbeta|\n"
    "                 --switcherptr] [--scenario=FILE] [--port=N]\n"
    "\n"
    "The stand-in local update agent. It listens on 127.0.0.1 (port 1119 unless the scenario\n"
    "or --port says otherwise; 0 takes any free port), writes the port to \"Agent.dat\" beside\n"
    "itself once it listens, and serves the same resources over HTTP/1.1 and over its two\n"
    "named pipes (\\\\.\\pipe<its path>.<port>.pipe and \\\\.\\pipe<its path>.pipe). A second\n"
    "copy that finds the port taken exits with 0 at once. It exits by itself after a time\n"
    "without requests (600 s unless the scenario says otherwise).\n"
    "\n"
    "Words may also come newline-separated inside one argument, as the setup passes them.\n"
    "  --locale=xxXX     the user's locale: the install form's default language\n"
    "  --session=TEXT    echoed as \"session\" in GET /agent (cut to 31 characters)\n"
    "  --switcher*       the branch; recorded only\n"
    "  --scenario=FILE   scripted behaviour (default: $ZV_AGENT_SCENARIO, else\n"
    "                    Agent.scenario.json beside the program)\n"
    "  --port=N          the TCP port, over the scenario's\n"
    "\n"
    "Scenario: a JSON object; every member is optional.\n"
    "  \"port\": N                 TCP port (default 1119, 0: any free port)\n"
    "  \"request_log\": FILE       one JSON line per request (the token is never written)\n"
    "  \"idle_exit_seconds\": N    exit after N seconds without a request (default 600)\n"
    "  \"exit_on_goodbye\": B      exit after answering DELETE /agent\n"
    "  \"self_update\": B          GET /agent walks state 1001, 1005, 1004\n"
    "  \"require_pid\": B          a request without a decimal \"pid\" header gets 400 (default)\n"
    "  \"token_rotates_every\": N  a new token after every N authorised requests\n"
    "  \"install_base\": DIR       the install form's default folder\n"
    "  \"install_form\": B         POST /install answers 201 with the form (default) or 200\n"
    "  \"progress_steps\": N       progress records in state 1005 before 1003 (default 3)\n"
    "  \"progress_step_ms\": N     the least time each progress state holds (default 0:\n"
    "                            one poll)\n"
    "  \"register_pending_polls\": N  register polls answered 1008 before 1009 (default 1)\n"
    "  \"list_client\": B          GET /game also lists a \"client\" member\n"
    "  \"gamesession_conflict\": B POST /gamesession answers error 2410\n"
    "  \"languages\": [..]         the install form's language list (default: the locale)\n"
    "  \"products\": {UID: {\"install_dir\": DIR, \"version\": V}}  products known at start\n"
    "  \"impediment\": {\"error\": 800-810, \"from_poll\": N, \"polls\": N}  in progress records\n"
    "  \"faults\": [{\"method\": M, \"path\": P (a trailing * matches any rest),\n"
    "              \"requests\": \"N\" | \"N-M\" | \"N-\" (the count of requests this rule saw),\n"
    "              \"delay_ms\": N, \"status\": N, \"drop\": B, \"body\": TEXT,\n"
    "              \"error\": N, \"error_details\": {..}, \"error_message\": TEXT}]\n";

namespace {

// The name includes its "=", so "--port=80" gives "80" and "--port=" gives an empty value that
// still counts as a match. A word shorter than the name just compares unequal, and value is left
// untouched when the result is false.
bool TakeValue(std::string_view word, std::string_view name, std::string* value) {
    if (word.substr(0, name.size()) != name) return false;
    *value = std::string(word.substr(name.size()));
    return true;
}

bool ParseWord(const std::string& word, CommandLine* line, std::string* error) {
    std::string value;
    if (word == "--help" || word == "-h") {
        line->help = true;
    } else if (TakeValue(word, "--locale=", &value)) {
        line->locale = value;
    } else if (TakeValue(word, "--session=", &value)) {
        // A longer session is cut rather than refused: 40 characters become the first 31.
        line->session = value.substr(0, kMaxSessionLength);
    } else if (word == "--switcherretail" || word == "--switcherbeta" || word == "--switcherptr") {
        // "--switcher" is 10 characters long, so "--switcherptr" leaves "ptr". The exact
        // comparisons above keep other endings out of branch.
        line->branch = word.substr(10);
    } else if (TakeValue(word, "--scenario=", &value)) {
        // The comma operator sets the message first and then makes false the returned value; the
        // refusals below use the same form.
        if (value.empty()) return *error = "--scenario= needs a file", false;
        line->scenario = value;
    } else if (TakeValue(word, "--port=", &value)) {
        // The order matters: std::stoi throws on empty text and on numbers too large for int, so
        // it runs only on one to five digits, at most 99999. "-1" fails the digit test, "65536"
        // the range test, and "00080" passes as 80.
        if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(value) > 65535)
            return *error = "--port= needs a number from 0 to 65535, not \"" + value + "\"", false;
        line->port = std::stoi(value);
    } else {
        return *error = "unknown option \"" + word + "\" (see --help)", false;
    }
    return true;
}

}  // namespace

// Fields are not reset here, so the caller passes a fresh CommandLine. Error is written only on a
// refusal.
bool ParseCommandLine(const std::vector<std::string>& arguments, CommandLine* line,
                      std::string* error) {
    for (const std::string& argument : arguments) {
        size_t start = 0;
        for (;;) {
            size_t end = argument.find('\n', start);
            // When no newline is left, npos goes through as the length and takes the rest. In
            // "--locale=zhCN\n--session=S" the newline is at 13, so the first word is characters 0
            // to 12 and the next starts at 14.
            std::string word = argument.substr(start, end == std::string::npos ? end : end - start);
            // Lets "\r\n" separate words too; otherwise the "\r" would become part of the value or
            // spoil an exact match.
            if (!word.empty() && word.back() == '\r') word.pop_back();
            // Blank lines, a trailing newline and empty arguments are skipped instead of being
            // refused as unknown options.
            if (!word.empty()) {
                // Logged before parsing, so a refused word is in the list as well.
                line->words.push_back(word);
                if (!ParseWord(word, line, error)) return false;
            }
            if (end == std::string::npos) break;
            // After a trailing newline start equals the argument's size, which find and substr
            // both accept; the next pass then yields an empty word and ends.
            start = end + 1;
        }
    }
    return true;
}

}  // namespace agent
