/*
 * Turns a scenario's JSON text into a Scenario and tells whether a fault rule applies to a
 * request. ParseScenario reads the text into a tree, then a Members reader for each JSON object
 * with fixed members copies what it finds over the defaults already in the target. The readers
 * write to one shared error text, but each has its own ok flag, so a nested reader must be checked
 * where it is used. After a false return the target may be partly filled.
 */
#include "scenario.h"

#include <cmath>

#include "json/elements.h"
#include "json/reader.h"

namespace agent {
namespace {

// Member readers: a missing member leaves the value alone, one of another kind is an error.
class Members {
  public:
    // Keeps references to the object and the error text, so both must outlive the reader. The
    // where text is put before each message, as in products: "halvane" must be an object.
    Members(const json::Object& object, std::string where, std::string* error)
        : object_(object), where_(std::move(where)), error_(error) {}

    bool ok() const { return ok_; }

    const json::UnknownElement* Find(std::string_view name) {
        auto it = object_.Find(name);
        return it == object_.end() ? nullptr : &it->element;
    }

    // The first failure of this reader keeps its message; later ones leave the text alone. That
    // lets a caller read many members in a row and test ok() once.
    void Fail(std::string_view name, std::string_view what) {
        if (ok_) *error_ = where_ + "\"" + std::string(name) + "\" must be " + std::string(what);
        ok_ = false;
    }

    void Bool(std::string_view name, bool* value) {
        if (auto* e = Find(name)) {
            try {
                *value = e->AsBoolean().Value();
            } catch (const json::Exception&) {
                Fail(name, "true or false");
            }
        }
    }

    void Unsigned(std::string_view name, uint64_t limit, uint64_t* value) {
        if (auto* e = Find(name)) {
            // A member that is not a number leaves -1 here, so it fails the same range test as a
            // bad number.
            double d = -1;
            try {
                d = e->AsNumber().Value();
            } catch (const json::Exception&) {
            }
            // Written as a negation so that NaN, for which these comparisons are false, is refused
            // too. 1.5 fails because its floor is 1. The range must hold before the cast, as
            // converting a double outside the target's range is undefined.
            if (!(d >= 0 && d <= double(limit) && d == std::floor(d)))
                return Fail(name, "a whole number from 0 to " + std::to_string(limit));
            *value = uint64_t(d);
        }
    }

    // For targets narrower than 64 bits. The limit has to fit in T, or the cast back would change
    // the number.
    template <typename T>
    void Small(std::string_view name, uint64_t limit, T* value) {
        // Starting from the present value means a missing or refused member writes the same value
        // back: a port of 1119 stays 1119.
        uint64_t wide = uint64_t(*value);
        Unsigned(name, limit, &wide);
        *value = T(wide);
    }

    void Text(std::string_view name, std::string* value) {
        if (auto* e = Find(name)) {
            try {
                *value = e->AsString().Value();
            } catch (const json::Exception&) {
                Fail(name, "a text");
            }
        }
    }

    // Null stands for both a missing member and one of the wrong kind; ok() tells them apart. The
    // pointer leads into the parsed tree and lasts as long as that does.
    const json::Object* Object(std::string_view name) {
        auto* e = Find(name);
        if (!e) return nullptr;
        try {
            return &e->AsObject();
        } catch (const json::Exception&) {
            Fail(name, "an object");
            return nullptr;
        }
    }

    const json::Array* Array(std::string_view name) {
        auto* e = Find(name);
        if (!e) return nullptr;
        try {
            return &e->AsArray();
        } catch (const json::Exception&) {
            Fail(name, "an array");
            return nullptr;
        }
    }

  private:
    const json::Object& object_;
    std::string where_;
    std::string* error_;
    bool ok_ = true;
};

// "2" sets first and last to 2, "2-3" sets both ends, and "4-" sets first alone, so last keeps its
// default of UINT64_MAX.
bool ParseRequests(const std::string& text, FaultRule* rule) {
    auto number = [](std::string_view digits, uint64_t* value) {
        // Eighteen digits always fit in 64 bits, so stoull cannot throw for range. The digit test
        // also refuses signs, spaces and a second dash.
        if (digits.empty() || digits.size() > 18 ||
            digits.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        *value = std::stoull(std::string(digits));
        return *value >= 1;
    };
    size_t dash = text.find('-');
    if (dash == std::string::npos) {
        if (!number(text, &rule->first)) return false;
        rule->last = rule->first;
        return true;
    }
    if (!number(std::string_view(text).substr(0, dash), &rule->first)) return false;
    std::string_view rest = std::string_view(text).substr(dash + 1);
    if (rest.empty()) return true;
    return number(rest, &rule->last) && rule->last >= rule->first;
}

bool ParseFault(const json::UnknownElement& element, size_t index, FaultRule* rule,
                std::string* error) {
    std::string where = "faults[" + std::to_string(index) + "]: ";
    const json::Object* object = nullptr;
    try {
        object = &element.AsObject();
    } catch (const json::Exception&) {
        *error = where + "must be an object";
        return false;
    }
    Members m(*object, where, error);
    m.Text("method", &rule->method);
    m.Text("path", &rule->path);
    std::string requests;
    m.Text("requests", &requests);
    m.Unsigned("delay_ms", 600000, &rule->delayMs);
    m.Small("status", 999, &rule->status);
    m.Bool("drop", &rule->drop);
    // Presence is what counts: an empty "body" still sets hasBody, which sets it apart from no
    // "body" at all.
    if (m.Find("body")) {
        rule->hasBody = true;
        m.Text("body", &rule->body);
    }
    m.Small("error", UINT32_MAX, &rule->error);
    m.Text("error_message", &rule->errorMessage);
    // The names in here are free, so the loop takes them from the object itself and looks each one
    // up again through d, for the kind check and a message with its name.
    if (const json::Object* details = m.Object("error_details")) {
        Members d(*details, where + "error_details: ", error);
        for (const auto& member : *details) {
            std::string value;
            d.Text(member.name, &value);
            rule->errorDetails[member.name] = value;
        }
        if (!d.ok()) return false;
    }
    // The checks below need values of the right kind, and would overwrite the message of an
    // earlier failure.
    if (!m.ok()) return false;
    if (rule->path.empty() || rule->path[0] != '/') {
        *error = where + "\"path\" must be a path starting with '/'";
        return false;
    }
    if (!requests.empty() && !ParseRequests(requests, rule)) {
        *error = where + "\"requests\" must be N, N-M or N- (counted from 1), not \"" + requests + "\"";
        return false;
    }
    // 0 stays allowed as the mark for the handler's own status, so 42 is refused here while
    // numbers above 999 were refused on reading.
    if (rule->status != 0 && rule->status < 100) {
        *error = where + "\"status\" must be an HTTP status from 100";
        return false;
    }
    return true;
}

}  // namespace

bool FaultRule::Matches(std::string_view requestMethod, std::string_view requestPath) const {
    if (!method.empty() && method != requestMethod) return false;
    if (!path.empty() && path.back() == '*')
        return requestPath.substr(0, path.size() - 1) == std::string_view(path).substr(0, path.size() - 1);
    return requestPath == path;
}

bool ParseScenario(std::string_view text, Scenario* scenario, std::string* error) {
    // Has to outlive the readers below, which refer into it.
    json::Object root;
    try {
        json::Reader::Read(text, root);
    } catch (const json::Exception& e) {
        *error = std::string("not a JSON object: ") + e.what();
        return false;
    }
    Members m(root, "", error);
    m.Small("port", 65535, &scenario->port);
    m.Text("request_log", &scenario->requestLog);
    m.Unsigned("idle_exit_seconds", 86400 * 365, &scenario->idleExitSeconds);
    m.Bool("exit_on_goodbye", &scenario->exitOnGoodbye);
    m.Bool("self_update", &scenario->selfUpdate);
    m.Bool("require_pid", &scenario->requirePid);
    m.Unsigned("token_rotates_every", UINT32_MAX, &scenario->tokenRotatesEvery);
    m.Text("install_base", &scenario->installBase);
    m.Bool("install_form", &scenario->installForm);
    m.Small("progress_steps", 1000, &scenario->progressSteps);
    m.Unsigned("progress_step_ms", 3600000, &scenario->progressStepMs);
    m.Small("register_pending_polls", 1000, &scenario->registerPendingPolls);
    m.Bool("list_client", &scenario->listClient);
    m.Bool("gamesession_conflict", &scenario->gamesessionConflict);
    // Entries are added to those the scenario already holds. A wrong entry is reported under the
    // list's name, without its position.
    if (const json::Array* languages = m.Array("languages")) {
        for (const auto& language : *languages) {
            try {
                scenario->languages.push_back(language.AsString().Value());
            } catch (const json::Exception&) {
                m.Fail("languages", "an array of texts");
            }
        }
    }
    if (const json::Object* products = m.Object("products")) {
        for (const auto& member : *products) {
            // A reader over the whole products object gives each entry the kind check and a
            // message with the product's name. Testing p.ok() before the next line keeps a null
            // product from being dereferenced.
            Members p(*products, "products: ", error);
            const json::Object* product = p.Object(member.name);
            if (!p.ok()) return false;
            Members fields(*product, "products." + member.name + ": ", error);
            KnownProduct known;
            fields.Text("install_dir", &known.installDir);
            fields.Text("version", &known.version);
            if (!fields.ok()) return false;
            scenario->products[member.name] = known;
        }
    }
    if (const json::Object* impediment = m.Object("impediment")) {
        Members i(*impediment, "impediment: ", error);
        i.Small("error", UINT32_MAX, &scenario->impedimentError);
        i.Small("from_poll", 100000, &scenario->impedimentFromPoll);
        i.Small("polls", 100000, &scenario->impedimentPolls);
        if (!i.ok()) return false;
    }
    if (const json::Array* faults = m.Array("faults")) {
        // Counted from 0 in messages, so the first rule is faults[0].
        size_t index = 0;
        for (const auto& element : *faults) {
            FaultRule rule;
            if (!ParseFault(element, index++, &rule, error)) return false;
            scenario->faults.push_back(std::move(rule));
        }
    }
    // Failures of the top-level members surface only here, after the nested parts were read.
    return m.ok();
}

}  // namespace agent
