/*
 * Reads the service's JSON configuration, reads the XML version query, and builds the XML reply
 * from the two. ParsePatchConfig fills products and request steps; PlanForRequest later merges the
 * steps that cover one request number into a plan. ParsePatchRequest collects the asked records
 * through an expat callback, and BuildPatchReply answers them from the product they name. The
 * functions keep no state between calls, so a filled configuration can be read by several threads
 * as long as none changes it.
 */
#include "patch_config.h"

#include <expat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "json/exception.h"
#include "json/getters.h"
#include "json/reader.h"

namespace services {

namespace {

// Takes decimal digits only, with no sign or space. The limit of 19 digits rules out overflow
// without a check per step: nineteen nines is below 2^64, about 1.8e19. The value is written only
// on success.
bool ParseNumber(std::string_view text, uint64_t* value) {
    if (text.empty() || text.size() > 19) return false;
    uint64_t out = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + static_cast<uint64_t>(c - '0');
    }
    *value = out;
    return true;
}

// Relies on the defaults of a fresh step, 1 to UINT64_MAX: "*" leaves both ends alone and "4-"
// sets only the first. "7" gives 7 to 7. "-5" fails on its empty first number, "0" and "3-1" on
// the final check.
bool ParseNumbers(std::string_view text, PatchStep* step) {
    if (text == "*") return true;
    size_t dash = text.find('-');
    if (dash == std::string_view::npos) {
        if (!ParseNumber(text, &step->first)) return false;
        step->last = step->first;
    } else {
        if (!ParseNumber(text.substr(0, dash), &step->first)) return false;
        std::string_view rest = text.substr(dash + 1);
        if (!rest.empty() && !ParseNumber(rest, &step->last)) return false;
    }
    return step->first >= 1 && step->first <= step->last;
}

bool GetInteger(const json::Object& object, std::string_view name, int64_t* out) {
    double value = 0;
    if (!json::GetJsonDouble(object, name, value)) return false;
    // Within 9e15, just under 2^53, a double holds whole numbers exactly. Written as a negated
    // condition, the test also refuses NaN. A fraction is cut off by the cast, and out keeps its
    // old value on failure.
    if (!(value >= -9e15 && value <= 9e15)) return false;
    *out = static_cast<int64_t>(value);
    return true;
}

// Serves both element text and attribute values; the single quote can stay because the reply puts
// its attributes in double quotes.
void AppendEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
}

struct RequestState {
    PatchRecords* records;
    bool sawVersion = false;
};

// Called by expat at each opening tag. The attributes come as name, value, name, value and end
// with a null pointer, hence the step of two. A record lacking an attribute is still added, with
// an empty string in its place.
void OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* state = static_cast<RequestState*>(data);
    if (std::strcmp(name, "version") == 0) state->sawVersion = true;
    if (std::strcmp(name, "record") != 0) return;
    std::string program, component;
    for (const XML_Char** a = attributes; a[0] && a[1]; a += 2) {
        if (std::strcmp(a[0], "program") == 0) program = a[1];
        if (std::strcmp(a[0], "component") == 0) component = a[1];
    }
    state->records->emplace_back(program, component);
}

struct ParserFree {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

}  // namespace

// Broken JSON leaves config untouched, but a later error can leave it partly filled, so use it
// only after true. Both top-level keys may be absent.
bool ParsePatchConfig(std::string_view text, PatchConfig* config, std::string* error) {
    json::Object root;
    try {
        json::Reader::Read(text, root);
    } catch (const json::Exception& e) {
        *error = std::string("not a JSON object: ") + e.what();
        return false;
    }
    *config = PatchConfig{};
    auto products = root.Find("products");
    if (products != root.end()) {
        if (!json::IsJsonObject(products->element)) {
            *error = "\"products\" must be an object";
            return false;
        }
        for (const auto& member : products->element.AsObject()) {
            if (!json::IsJsonObject(member.element)) {
                *error = "product \"" + member.name + "\" must be an object";
                return false;
            }
            const json::Object& fields = member.element.AsObject();
            PatchProduct product;
            // The results of these getters are ignored, so a missing build number stays 0.
            GetInteger(fields, "setup_build", &product.setupBuild);
            json::GetJsonString(fields, "setup_manifest", product.setupManifest);
            GetInteger(fields, "agent_build", &product.agentBuild);
            json::GetJsonString(fields, "agent_manifest", product.agentManifest);
            json::GetJsonString(fields, "region", product.region);
            config->products[member.name] = product;
        }
    }
    auto requests = root.Find("requests");
    if (requests != root.end()) {
        if (!json::IsJsonArray(requests->element)) {
            *error = "\"requests\" must be an array";
            return false;
        }
        size_t index = 0;
        for (const auto& element : requests->element.AsArray()) {
            // Counted up before use, so error messages number the steps from 1.
            ++index;
            if (!json::IsJsonObject(element)) {
                *error = "request step " + std::to_string(index) + " must be an object";
                return false;
            }
            const json::Object& fields = element.AsObject();
            PatchStep step;
            std::string numbers = "*";
            json::GetJsonString(fields, "numbers", numbers);
            if (!ParseNumbers(numbers, &step)) {
                *error = "request step " + std::to_string(index) + ": bad numbers \"" + numbers +
                         "\" (\"*\", N, N-M or N-)";
                return false;
            }
            int64_t value = 0;
            // A negative delay becomes 0, which would otherwise wrap to a huge unsigned wait.
            if (GetInteger(fields, "delay_ms", &value)) step.delayMs = value > 0 ? value : 0;
            if (GetInteger(fields, "status", &value)) {
                if (value < 100 || value > 599) {
                    *error = "request step " + std::to_string(index) + ": bad status";
                    return false;
                }
                step.status = static_cast<int>(value);
            }
            // Kept apart from the text so that a body set to an empty string differs from no body.
            step.hasBody = json::GetJsonString(fields, "body", step.body);
            json::GetJsonBool(fields, "drop", step.drop);
            config->steps.push_back(step);
        }
    }
    return true;
}

// Steps are applied in file order and overwrite only the keys they set. With status 500 for "1-3"
// followed by 404 for "2", request 2 gets 404. Zero delay and false drop count as not set, so a
// later step cannot cancel an earlier delay or drop.
PatchPlan PlanForRequest(const PatchConfig& config, uint64_t number) {
    PatchPlan plan;
    for (const PatchStep& step : config.steps) {
        if (number < step.first || number > step.last) continue;
        if (step.delayMs) plan.delayMs = step.delayMs;
        if (step.status) plan.status = step.status;
        if (step.hasBody) {
            plan.hasBody = true;
            plan.body = step.body;
        }
        if (step.drop) plan.drop = true;
    }
    return plan;
}

bool ParsePatchRequest(std::string_view body, PatchRecords* records) {
    records->clear();
    // XML_Parse takes the length as an int.
    if (body.size() > static_cast<size_t>(INT_MAX)) return false;
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree> parser(
        XML_ParserCreate(nullptr));
    if (!parser) return false;
    RequestState state{records};
    XML_SetUserData(parser.get(), &state);
    XML_SetStartElementHandler(parser.get(), OnStart);
    // The final 1 marks the end of the input, so an empty or unfinished document is an error. The
    // records may already hold entries when the result is false.
    bool ok = XML_Parse(parser.get(), body.data(), static_cast<int>(body.size()), 1) ==
              XML_STATUS_OK;
    return ok && state.sawVersion;
}

// Works in two passes, since "Agnt" records may come before the record that names the product. The
// first known program other than "Agnt" wins, whatever its component; records of further products
// are skipped.
std::string BuildPatchReply(const PatchConfig& config, const PatchRecords& records) {
    const PatchProduct* product = nullptr;
    std::string productCode;
    for (const auto& [program, component] : records) {
        auto it = config.products.find(program);
        if (program != "Agnt" && it != config.products.end()) {
            product = &it->second;
            productCode = program;
            break;
        }
    }
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><version program=\"CLNT\">";
    for (const auto& [program, component] : records) {
        // Without a product even the "Agnt" records have no source for their values, and the reply
        // is an empty version element.
        if (!product) break;
        std::string value;
        if (program == productCode && component == "Win") {
            // manifest;region;;build
            value = product->setupManifest + ";" + product->region + ";;" +
                    std::to_string(product->setupBuild);
        } else if (program == "Agnt" && component == "Win") {
            // region;;;;build;manifest
            value = product->region + ";;;;" + std::to_string(product->agentBuild) + ";" +
                    product->agentManifest;
        } else if (program == "Agnt" && component == "cdn") {
            value = product->region;
        } else {
            continue;
        }
        out += "<record program=\"";
        AppendEscaped(out, program);
        out += "\" component=\"";
        AppendEscaped(out, component);
        out += "\">";
        AppendEscaped(out, value);
        out += "</record>";
    }
    out += "</version>";
    return out;
}

}  // namespace services
